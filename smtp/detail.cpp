/* The detail of the last failure: one line that says what the status code
 * alone cannot (the certificate's fault, the server's own reply), kept per
 * thread until the next dialogue on that thread, so that the status
 * callback, which runs on the delivering thread, can report it.
 *
 * The per-thread record lives in a thread-local slot of the system's, taken
 * once (an interlocked flag: no one-time API every supported system has),
 * and exists only from a failure to the next dialogue, which releases it. */
#include "smtp.h"

typedef struct {
    DWORD Code;
    char Text[SMTP_DETAIL_SIZE];
} SMTP_DETAIL;

static DWORD detailSlot = TLS_OUT_OF_INDEXES;
static volatile LONG detailSlotState;   /* 0 not taken, 1 being taken, 2 ready */

static BOOL DetailSlotReady(void)
{
    if (InterlockedCompareExchange(&detailSlotState, 1, 0) == 0) {
        detailSlot = TlsAlloc();
        InterlockedExchange(&detailSlotState, 2);
    }
    while (detailSlotState != 2)
        Sleep(0);
    return detailSlot != TLS_OUT_OF_INDEXES;
}

static SMTP_DETAIL *DetailRecord(BOOL create)
{
    if (!DetailSlotReady())
        return NULL;
    DWORD saved = GetLastError();   /* TlsGetValue sets it to 0 on success */
    SMTP_DETAIL *detail = (SMTP_DETAIL *)TlsGetValue(detailSlot);
    if (!detail && create) {
        detail = (SMTP_DETAIL *)LocalAlloc(LPTR, sizeof *detail);
        if (detail && !TlsSetValue(detailSlot, detail)) {
            LocalFree(detail);
            detail = NULL;
        }
    }
    SetLastError(saved);
    return detail;
}

DWORD SmtpFail(DWORD code, LPCSTR format, ...)
{
    char line[1024];  /* what one wvsprintfA call can write */
    va_list args;
    va_start(args, format);
    wvsprintfA(line, format, args);
    va_end(args);
    SMTP_DETAIL *detail = DetailRecord(TRUE);
    if (detail) {
        lstrcpynA(detail->Text, line, sizeof detail->Text);
        detail->Code = code;
    }
    SecureZeroMemory(line, sizeof line);
    return code;
}

void SmtpClearDetail(void)
{
    SMTP_DETAIL *detail = DetailRecord(FALSE);
    if (!detail)
        return;
    SecureZeroMemory(detail, sizeof *detail);
    TlsSetValue(detailSlot, NULL);
    LocalFree(detail);
}

BOOL MailFailureDetail(DWORD code, LPSTR buffer, DWORD capacity)
{
    SMTP_DETAIL *detail = DetailRecord(FALSE);
    if (!detail || code == 0 || code != detail->Code || !detail->Text[0] || capacity == 0)
        return FALSE;
    lstrcpynA(buffer, detail->Text, (int)(capacity > SMTP_DETAIL_SIZE ? SMTP_DETAIL_SIZE : capacity));
    return TRUE;
}
