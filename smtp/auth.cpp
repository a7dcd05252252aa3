/* The login's encodings (RFC 4954 with RFC 4616 PLAIN and the LOGIN
 * exchange) and what an EHLO reply offers. */
#include "smtp.h"

static const char base64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SmtpBase64(const BYTE *data, int length, LPSTR out, int capacity)
{
    int needed = (length + 2) / 3 * 4;
    if (length < 0 || capacity <= needed)
        return 0;
    char *p = out;
    for (int i = 0; i < length; i += 3) {
        DWORD chunk = (DWORD)data[i] << 16;
        if (i + 1 < length)
            chunk |= (DWORD)data[i + 1] << 8;
        if (i + 2 < length)
            chunk |= data[i + 2];
        *p++ = base64Digits[(chunk >> 18) & 63];
        *p++ = base64Digits[(chunk >> 12) & 63];
        *p++ = i + 1 < length ? base64Digits[(chunk >> 6) & 63] : '=';
        *p++ = i + 2 < length ? base64Digits[chunk & 63] : '=';
    }
    *p = '\0';
    return needed;
}

int SmtpAuthPlain(LPCSTR user, LPCSTR password, LPSTR out, int capacity)
{
    int userLength = lstrlenA(user);
    int passwordLength = lstrlenA(password);
    int length = userLength + passwordLength + 2;
    BYTE *message = (BYTE *)LocalAlloc(LPTR, (SIZE_T)length);
    if (!message)
        return 0;
    /* NUL (no authorisation identity), user, NUL, password. */
    memcpy(message + 1, user, (size_t)userLength);
    memcpy(message + 2 + userLength, password, (size_t)passwordLength);
    int result = SmtpBase64(message, length, out, capacity);
    SecureZeroMemory(message, (SIZE_T)length);
    LocalFree(message);
    return result;
}

/* The length of the word at text: up to a space, an LF or the end. */
static int OffersWordLength(LPCSTR text)
{
    int n = 0;
    while (text[n] && text[n] != ' ' && text[n] != '\n')
        n++;
    return n;
}

static BOOL OffersIs(LPCSTR text, int length, LPCSTR word)
{
    return length == lstrlenA(word) &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text, length, word, length) ==
               CSTR_EQUAL;
}

/* TRUE when the words of text, up to the end of its line, include word. */
static BOOL OffersWord(LPCSTR text, LPCSTR word)
{
    while (*text && *text != '\n') {
        while (*text == ' ')
            text++;
        int n = OffersWordLength(text);
        if (n > 0 && OffersIs(text, n, word))
            return TRUE;
        text += n;
    }
    return FALSE;
}

DWORD SmtpOffers(LPCSTR lines)
{
    DWORD offers = 0;
    for (LPCSTR line = lines; line && *line;) {
        LPCSTR end = strchr(line, '\n');
        /* "250-KEYWORD params" or "250 KEYWORD params"; the first line
         * names the server, not an extension. */
        int length = end ? (int)(end - line) : lstrlenA(line);
        if (line != lines && length > 4) {
            LPCSTR keyword = line + 4;
            int n = OffersWordLength(keyword);
            if (OffersIs(keyword, n, "STARTTLS"))
                offers |= SMTP_OFFERS_STARTTLS;
            if (OffersIs(keyword, n, "AUTH")) {
                if (OffersWord(keyword + n, "PLAIN"))
                    offers |= SMTP_OFFERS_AUTH_PLAIN;
                if (OffersWord(keyword + n, "LOGIN"))
                    offers |= SMTP_OFFERS_AUTH_LOGIN;
            }
        }
        line = end ? end + 1 : line + lstrlenA(line);
    }
    return offers;
}
