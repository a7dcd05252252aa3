/* The TLS client over a connected socket, through the platform's SChannel:
 * TLS 1.2 only, the handshake, records out and in, and close_notify. The
 * server's certificate is checked by SmtpCertCheck, not here: the platform
 * may not check it at all. Records go through the socket functions under
 * the transport, so every step keeps its deadline. */
#include "smtp.h"
#include "mailq/mailq.h"

#define TLS_REQUEST_FLAGS                                                                   \
    (ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |           \
     ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |                    \
     ISC_REQ_MANUAL_CRED_VALIDATION)

/* One received record at most (16 KB of data, its header and trailer) plus
 * the start of the next one. */
#define TLS_RECEIVE_SIZE 32768
#define TLS_PLAIN_SIZE   16384
#define TLS_CLOSE_MS     1000     /* for sending close_notify */

/* A failure of the platform's TLS itself: the code and its detail. */
static DWORD TlsFailed(LPCSTR step, SECURITY_STATUS status)
{
    return SmtpFail(SMTP_ERR_TLS, "Reason: %s failed (0x%08lX).", step, (unsigned long)status);
}

/* Reads what the socket has into the free end of the receive buffer. */
static DWORD TlsReadMore(SMTP_CONNECTION *c)
{
    SMTP_TLS *tls = &c->Tls;
    if (tls->Received >= TLS_RECEIVE_SIZE) {
        return SmtpFail(SMTP_ERR_TLS, "Reason: a TLS record larger than %d bytes.",
                        TLS_RECEIVE_SIZE);
    }
    int got = 0;
    int room = (int)(TLS_RECEIVE_SIZE - tls->Received);
    DWORD result = SmtpSocketReceive(c, tls->Buffer + tls->Received, room, &got);
    if (result)
        return result;
    if (got == 0)
        return SMTP_TLS_CLOSED;
    tls->Received += (DWORD)got;
    return 0;
}

/* Keeps the bytes a call left unused (an EXTRA buffer) at the front. */
static void TlsKeepExtra(SMTP_TLS *tls, const SecBuffer *extra)
{
    if (extra && extra->BufferType == SECBUFFER_EXTRA && extra->cbBuffer > 0 &&
        extra->cbBuffer <= tls->Received) {
        memmove(tls->Buffer, tls->Buffer + (tls->Received - extra->cbBuffer), extra->cbBuffer);
        tls->Received = extra->cbBuffer;
    } else {
        tls->Received = 0;
    }
}

/* Sends an output token the platform allocated, and frees it. */
static DWORD TlsSendToken(SMTP_CONNECTION *c, SecBuffer *token)
{
    DWORD result = 0;
    if (token->pvBuffer) {
        if (token->cbBuffer > 0)
            result = SmtpSocketSend(c, (const char *)token->pvBuffer, (int)token->cbBuffer);
        FreeContextBuffer(token->pvBuffer);
        token->pvBuffer = NULL;
    }
    return result;
}

static DWORD TlsAcquire(SMTP_TLS *tls)
{
    SCHANNEL_CRED cred;
    ZeroMemory(&cred, sizeof cred);
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    /* Older protocols are never offered, whatever the machine allows. */
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(NULL, (LPSTR)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, NULL, &cred,
                                  NULL, NULL, &tls->Credentials, &expiry);
    if (status != SEC_E_OK)
        return TlsFailed("acquiring TLS 1.2 credentials", status);
    tls->HaveCredentials = TRUE;
    return 0;
}

/* The handshake loop: each token out, each piece of the server's answer in,
 * until the context is complete. */
static DWORD TlsLoop(SMTP_CONNECTION *c, LPCSTR host)
{
    SMTP_TLS *tls = &c->Tls;
    ULONG attributes = 0;
    SecBuffer out[1];
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    out[0].BufferType = SECBUFFER_TOKEN;
    out[0].cbBuffer = 0;
    out[0].pvBuffer = NULL;
    SECURITY_STATUS status = InitializeSecurityContextA(
        &tls->Credentials, NULL, (SEC_CHAR *)host, TLS_REQUEST_FLAGS, 0, 0, NULL, 0, &tls->Context,
        &outDesc, &attributes, NULL);
    if (status != SEC_I_CONTINUE_NEEDED)
        return TlsFailed("starting the TLS handshake", status);
    tls->HaveContext = TRUE;
    DWORD result = TlsSendToken(c, &out[0]);

    BOOL readFirst = TRUE;
    BOOL certificateAsked = FALSE;
    while (result == 0) {
        if (readFirst) {
            result = TlsReadMore(c);
            if (result)
                break;
        }
        SecBuffer in[2];
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        in[0].BufferType = SECBUFFER_TOKEN;
        in[0].cbBuffer = tls->Received;
        in[0].pvBuffer = tls->Buffer;
        in[1].BufferType = SECBUFFER_EMPTY;
        in[1].cbBuffer = 0;
        in[1].pvBuffer = NULL;
        out[0].BufferType = SECBUFFER_TOKEN;
        out[0].cbBuffer = 0;
        out[0].pvBuffer = NULL;
        DWORD offered = tls->Received;
        status = InitializeSecurityContextA(&tls->Credentials, &tls->Context, (SEC_CHAR *)host,
                                            TLS_REQUEST_FLAGS, 0, 0, &inDesc, 0, NULL, &outDesc,
                                            &attributes, NULL);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            readFirst = TRUE;
            continue;
        }
        /* The server asks for a client certificate, which this client never
         * has: the same input again goes on without one. */
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !certificateAsked) {
            certificateAsked = TRUE;
            readFirst = FALSE;
            continue;
        }
        BOOL sentSomething = out[0].pvBuffer && out[0].cbBuffer > 0;
        /* A failing handshake may still hand out an alert for the server. */
        result = TlsSendToken(c, &out[0]);
        if (result)
            break;
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            result = TlsFailed("the TLS handshake", status);
            break;
        }
        TlsKeepExtra(tls, &in[1]);
        if (status == SEC_E_OK)
            break;
        /* Read more when all was taken, or when nothing was: the platform
         * may want more without calling the piece incomplete. */
        readFirst = tls->Received == 0 || (tls->Received == offered && !sentSomething);
    }
    return result;
}

DWORD SmtpTlsStart(SMTP_CONNECTION *c, LPCSTR host)
{
    SMTP_TLS *tls = &c->Tls;
    ZeroMemory(tls, sizeof *tls);
    tls->Buffer = (char *)LocalAlloc(LPTR, TLS_RECEIVE_SIZE);
    tls->Plain = (char *)LocalAlloc(LPTR, TLS_PLAIN_SIZE);
    if (!tls->Buffer || !tls->Plain)
        return GetLastError();

    DWORD result = TlsAcquire(tls);
    if (result == 0)
        result = TlsLoop(c, host);
    if (result == 0) {
        SECURITY_STATUS status =
            QueryContextAttributesA(&tls->Context, SECPKG_ATTR_STREAM_SIZES, &tls->Sizes);
        if (status != SEC_E_OK)
            result = TlsFailed("asking the TLS record sizes", status);
    }
    if (result == 0) {
        tls->Out = (char *)LocalAlloc(
            LPTR, tls->Sizes.cbHeader + tls->Sizes.cbMaximumMessage + tls->Sizes.cbTrailer);
        if (!tls->Out)
            result = GetLastError();
    }
    if (result == 0)
        tls->Ready = TRUE;
    return result;
}

DWORD SmtpTlsSend(SMTP_CONNECTION *c, const char *data, int length)
{
    SMTP_TLS *tls = &c->Tls;
    DWORD result = 0;
    while (length > 0 && result == 0) {
        DWORD piece = (DWORD)length < tls->Sizes.cbMaximumMessage ? (DWORD)length
                                                                   : tls->Sizes.cbMaximumMessage;
        char *header = tls->Out;
        char *body = header + tls->Sizes.cbHeader;
        memcpy(body, data, piece);
        SecBuffer buffers[4];
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
        buffers[0].cbBuffer = tls->Sizes.cbHeader;
        buffers[0].pvBuffer = header;
        buffers[1].BufferType = SECBUFFER_DATA;
        buffers[1].cbBuffer = piece;
        buffers[1].pvBuffer = body;
        buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
        buffers[2].cbBuffer = tls->Sizes.cbTrailer;
        buffers[2].pvBuffer = body + piece;
        buffers[3].BufferType = SECBUFFER_EMPTY;
        buffers[3].cbBuffer = 0;
        buffers[3].pvBuffer = NULL;
        SECURITY_STATUS status = EncryptMessage(&tls->Context, 0, &desc, 0);
        if (status != SEC_E_OK)
            return TlsFailed("encrypting", status);
        /* The sizes the call gave back: the trailer is often shorter than
         * the most it may take. The pieces lie one after the other. */
        DWORD record = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        result = SmtpSocketSend(c, header, (int)record);
        data += piece;
        length -= (int)piece;
    }
    return result;
}

/* Decrypts the first whole record in the receive buffer into the plain
 * buffer. SEC_E_INCOMPLETE_MESSAGE when more bytes must come first. */
static SECURITY_STATUS TlsDecrypt(SMTP_TLS *tls)
{
    SecBuffer buffers[4];
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].cbBuffer = tls->Received;
    buffers[0].pvBuffer = tls->Buffer;
    for (int i = 1; i < 4; i++) {
        buffers[i].BufferType = SECBUFFER_EMPTY;
        buffers[i].cbBuffer = 0;
        buffers[i].pvBuffer = NULL;
    }
    SECURITY_STATUS status = DecryptMessage(&tls->Context, &desc, 0, NULL);
    if (status != SEC_E_OK)
        return status;

    /* Only the DATA and EXTRA buffers count: the trailer's size may run to
     * the end of the input. */
    const SecBuffer *plain = NULL;
    const SecBuffer *extra = NULL;
    for (int i = 1; i < 4; i++) {
        if (buffers[i].BufferType == SECBUFFER_DATA && !plain)
            plain = &buffers[i];
        if (buffers[i].BufferType == SECBUFFER_EXTRA && !extra)
            extra = &buffers[i];
    }
    tls->PlainLength = 0;
    tls->PlainOffset = 0;
    if (plain && plain->cbBuffer > 0) {
        if (plain->cbBuffer > TLS_PLAIN_SIZE)
            return SEC_E_BUFFER_TOO_SMALL;
        memcpy(tls->Plain, plain->pvBuffer, plain->cbBuffer);
        tls->PlainLength = plain->cbBuffer;
    }
    TlsKeepExtra(tls, extra);
    return SEC_E_OK;
}

DWORD SmtpTlsReceive(SMTP_CONNECTION *c, char *data, int size, int *got)
{
    SMTP_TLS *tls = &c->Tls;
    *got = 0;
    while (tls->PlainOffset >= tls->PlainLength) {
        DWORD result = 0;
        if (tls->Received == 0)
            result = TlsReadMore(c);
        if (result)
            return result;
        SECURITY_STATUS status = TlsDecrypt(tls);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            result = TlsReadMore(c);
            if (result)
                return result;
            continue;
        }
        /* The platform may report the peer's close_notify either way; an
         * empty record just leads to the next read, which then sees the
         * end of the connection. */
        if (status == SEC_I_CONTEXT_EXPIRED)
            return SMTP_TLS_CLOSED;
        if (status != SEC_E_OK)
            return TlsFailed("decrypting", status);
    }
    int n = (int)(tls->PlainLength - tls->PlainOffset);
    if (n > size)
        n = size;
    memcpy(data, tls->Plain + tls->PlainOffset, (size_t)n);
    tls->PlainOffset += (DWORD)n;
    *got = n;
    return 0;
}

void SmtpTlsEnd(SMTP_CONNECTION *c)
{
    SMTP_TLS *tls = &c->Tls;
    if (tls->Ready && c->Socket != INVALID_SOCKET) {
        /* A short step of its own: the dialogue may have ended on a missed
         * deadline. */
        SmtpTransportDeadline(c, TLS_CLOSE_MS);
        /* close_notify: a courtesy, so its failure is no failure. */
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
        if (ApplyControlToken(&tls->Context, &controlDesc) == SEC_E_OK) {
            SecBuffer out = {0, SECBUFFER_TOKEN, NULL};
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
            ULONG attributes = 0;
            SECURITY_STATUS status = InitializeSecurityContextA(
                &tls->Credentials, &tls->Context, NULL, TLS_REQUEST_FLAGS, 0, 0, NULL, 0, NULL,
                &outDesc, &attributes, NULL);
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                TlsSendToken(c, &out);
            else if (out.pvBuffer)
                FreeContextBuffer(out.pvBuffer);
        }
    }
    if (tls->HaveContext)
        DeleteSecurityContext(&tls->Context);
    if (tls->HaveCredentials)
        FreeCredentialsHandle(&tls->Credentials);
    if (tls->Out)
        LocalFree(tls->Out);
    if (tls->Plain) {
        SecureZeroMemory(tls->Plain, TLS_PLAIN_SIZE);
        LocalFree(tls->Plain);
    }
    if (tls->Buffer)
        LocalFree(tls->Buffer);
    ZeroMemory(tls, sizeof *tls);
}
