/* Eight-bit text over plain SMTP: the ANSI code page's charset name, the
 * quoted-printable form of a text (RFC 2045) and encoded words for a header
 * (RFC 2047). A letter of ASCII text needs none of them. */
#include "smtp.h"

/* An encoded word, "=?charset?Q?...?=", stays short enough that the header
 * line holding it keeps within 76 characters (RFC 2047 section 2). */
#define MIME_WORD_MAX  60
#define MIME_QP_LINE   76

typedef struct MIME_CHARSET {
    UINT CodePage;
    LPCSTR Name;
} MIME_CHARSET;

static const MIME_CHARSET mimeCharsets[] = {
    {874, "windows-874"},   {932, "shift_jis"},     {936, "gb2312"},
    {949, "ks_c_5601-1987"}, {950, "big5"},         {1250, "windows-1250"},
    {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"},
    {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {65001, "utf-8"},
};

static const char mimeHex[] = "0123456789ABCDEF";

BOOL MailHas8Bit(LPCSTR text)
{
    for (const unsigned char *p = (const unsigned char *)text; p && *p; p++)
        if (*p >= 128)
            return TRUE;
    return FALSE;
}

LPCSTR MailCharset(void)
{
    static char other[24];
    UINT cp = GetACP();
    for (size_t i = 0; i < sizeof mimeCharsets / sizeof mimeCharsets[0]; i++)
        if (mimeCharsets[i].CodePage == cp)
            return mimeCharsets[i].Name;
    /* Code pages without a registered name keep the platform's own. */
    wsprintfA(other, "windows-%u", cp);
    return other;
}

/* Bytes that belong together: a double-byte character of the code page, or
 * a UTF-8 sequence, is never split between two encoded words. */
static int MimeCharLength(const unsigned char *p, UINT cp)
{
    if (cp == 65001) {
        int n = 1;
        while (p[n] >= 0x80 && p[n] < 0xC0 && n < 4)
            n++;
        return n;
    }
    return IsDBCSLeadByteEx(cp, *p) && p[1] ? 2 : 1;
}

/* What one byte becomes inside a Q-encoded word: only letters, digits and
 * the few marks allowed in every place a word may stand go as they are. */
static int MimeQByte(unsigned char c, char *out)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
        out[0] = (char)c;
        return 1;
    }
    if (c == ' ') {
        out[0] = '_';
        return 1;
    }
    out[0] = '=';
    out[1] = mimeHex[c >> 4];
    out[2] = mimeHex[c & 15];
    return 3;
}

LPSTR MailEncodeWords(LPCSTR value, LPSTR out, int room)
{
    if (!MailHas8Bit(value)) {
        lstrcpynA(out, value ? value : "", room);
        return out;
    }
    UINT cp = GetACP();
    LPCSTR charset = MailCharset();
    char head[40];
    int headLength = wsprintfA(head, "=?%s?Q?", charset);
    int length = 0;
    const unsigned char *p = (const unsigned char *)value;
    out[0] = '\0';
    while (*p) {
        /* One word: as many whole characters as fit. */
        char word[MIME_WORD_MAX + 8];
        int w = 0;
        memcpy(word, head, (size_t)headLength);
        w = headLength;
        while (*p) {
            int n = MimeCharLength(p, cp);
            char piece[16];
            int pieceLength = 0;
            for (int i = 0; i < n; i++)
                pieceLength += MimeQByte(p[i], piece + pieceLength);
            if (w + pieceLength + 2 > MIME_WORD_MAX && w > headLength)
                break;
            memcpy(word + w, piece, (size_t)pieceLength);
            w += pieceLength;
            p += n;
        }
        word[w++] = '?';
        word[w++] = '=';
        /* Words after the first go on folded lines of their own. */
        int need = w + (length ? 3 : 0);
        if (length + need + 1 > room)
            break;
        if (length) {
            memcpy(out + length, "\r\n ", 3);
            length += 3;
        }
        memcpy(out + length, word, (size_t)w);
        length += w;
        out[length] = '\0';
    }
    return out;
}

LPSTR MailQuotedPrintable(LPCSTR text)
{
    if (!text)
        text = "";
    SIZE_T size = (SIZE_T)lstrlenA(text) * 4 + 16;
    char *out = (char *)LocalAlloc(LPTR, size);
    if (!out)
        return NULL;
    char *o = out;
    int column = 0;
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        if (*p == '\r' || *p == '\n') {
            p += p[0] == '\r' && p[1] == '\n' ? 2 : 1;
            *o++ = '\r';
            *o++ = '\n';
            column = 0;
            continue;
        }
        char token[3];
        int n = 1;
        unsigned char c = *p;
        BOOL lineEnds = p[1] == '\0' || p[1] == '\r' || p[1] == '\n';
        if (c == '=' || c >= 127 || (c < 32 && c != '\t') || ((c == ' ' || c == '\t') && lineEnds)) {
            /* A blank at a line's end is encoded, or a transport might
             * strip it. */
            token[0] = '=';
            token[1] = mimeHex[c >> 4];
            token[2] = mimeHex[c & 15];
            n = 3;
        } else {
            token[0] = (char)c;
        }
        if (column + n > MIME_QP_LINE - 1) {
            /* A soft line break: "=" ends the line within 76 characters. */
            *o++ = '=';
            *o++ = '\r';
            *o++ = '\n';
            column = 0;
        }
        memcpy(o, token, (size_t)n);
        o += n;
        column += n;
        p++;
    }
    *o = '\0';
    return out;
}

/* Characters that end a phrase in an address header (RFC 5322 specials
 * that separate addresses or begin an address or comment). */
static BOOL MimeEndsPhrase(char c)
{
    return c == '<' || c == ',' || c == ';' || c == '(' || c == ':';
}

/* Appends text[0..length) to out at *at, within room; FALSE when full. */
static BOOL MimeAppend(LPSTR out, int *at, int room, const char *text, int length)
{
    if (*at + length + 1 > room)
        return FALSE;
    memcpy(out + *at, text, (size_t)length);
    *at += length;
    out[*at] = '\0';
    return TRUE;
}

/* A phrase (display name) with 8-bit bytes becomes encoded words: its
 * blanks kept around it, its quotes and their escapes dropped. */
static BOOL MimeAppendPhrase(LPSTR out, int *at, int room, const char *phrase, int length)
{
    char plain[SMTP_HEADER_LINE];
    int lead = 0, trail = 0, n = 0;
    while (lead < length && (phrase[lead] == ' ' || phrase[lead] == '\t'))
        lead++;
    while (trail < length - lead && (phrase[length - 1 - trail] == ' ' || phrase[length - 1 - trail] == '\t'))
        trail++;
    BOOL eightBit = FALSE, at_sign = FALSE;
    for (int i = lead; i < length - trail; i++) {
        eightBit |= (unsigned char)phrase[i] >= 128;
        at_sign |= phrase[i] == '@';
    }
    if (!eightBit || at_sign)
        return MimeAppend(out, at, room, phrase, length);
    for (int i = lead; i < length - trail && n < (int)sizeof plain - 1; i++) {
        if (phrase[i] == '"')
            continue;
        if (phrase[i] == '\\' && i + 1 < length - trail)
            i++;
        plain[n++] = phrase[i];
    }
    plain[n] = '\0';
    char words[SMTP_HEADER_LINE * 4];
    MailEncodeWords(plain, words, sizeof words);
    return MimeAppend(out, at, room, phrase, lead) &&
           MimeAppend(out, at, room, words, lstrlenA(words)) &&
           MimeAppend(out, at, room, phrase + length - trail, trail);
}

LPSTR MailEncodeAddresses(LPCSTR value, LPSTR out, int room)
{
    if (!MailHas8Bit(value)) {
        lstrcpynA(out, value ? value : "", room);
        return out;
    }
    int at = 0;
    out[0] = '\0';
    const char *p = value;
    BOOL ok = TRUE;
    while (*p && ok) {
        /* A phrase: up to an address, a separator or a comment, quoted
         * parts included whole. */
        const char *start = p;
        BOOL quoted = FALSE;
        while (*p && (quoted || !MimeEndsPhrase(*p))) {
            if (*p == '\\' && quoted && p[1])
                p++;
            else if (*p == '"')
                quoted = !quoted;
            p++;
        }
        if (p > start)
            ok = MimeAppendPhrase(out, &at, room, start, (int)(p - start));
        if (!*p || !ok)
            break;
        if (*p == '<' || *p == '(') {
            char close = *p == '<' ? '>' : ')';
            const char *end = strchr(p, close);
            int length = end ? (int)(end - p) + 1 : lstrlenA(p);
            if (*p == '(' && length > 2) {
                /* A comment may hold encoded words too. */
                ok = MimeAppend(out, &at, room, "(", 1) &&
                     MimeAppendPhrase(out, &at, room, p + 1, length - (end ? 2 : 1)) &&
                     (!end || MimeAppend(out, &at, room, ")", 1));
            } else {
                ok = MimeAppend(out, &at, room, p, length);
            }
            p += length;
        } else {
            ok = MimeAppend(out, &at, room, p, 1);
            p++;
        }
    }
    return out;
}
