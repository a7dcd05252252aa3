/* Mailbox text to bare address: "Name <a@b>", "a@b (comment)" and " a@b "
 * all become "a@b"; a text without an at sign is left as it is. */
#include "smtp.h"

#define ADDRESS_LOCAL_LIMIT  78
#define ADDRESS_DOMAIN_LIMIT 77   /* the at sign included */

/* Bytes that can never be part of an address: controls, space, 8-bit. */
static BOOL AddressIsStop(unsigned char c)
{
    return c <= 32 || c >= 128;
}

LPSTR MailExtractAddress(LPSTR text)
{
    char *at = text ? strchr(text, '@') : NULL;
    if (!at)
        return text;

    int domain = 1;
    while (domain < ADDRESS_DOMAIN_LIMIT) {
        unsigned char c = (unsigned char)at[domain];
        if (c == '>' || c == ')' || c == '"' || AddressIsStop(c))
            break;
        domain++;
    }

    int local = 0;
    while (local < ADDRESS_LOCAL_LIMIT && at - local > text) {
        unsigned char c = (unsigned char)at[-local - 1];
        if (c == '<' || c == '(' || c == '"' || AddressIsStop(c))
            break;
        local++;
    }

    /* The result is never longer than the text, and the pieces may overlap
     * where they go: move, do not copy. */
    memmove(text, at - local, (size_t)(local + domain));
    text[local + domain] = '\0';
    return text;
}
