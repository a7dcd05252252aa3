/* The server certificate check after the handshake. The platform's TLS may
 * accept any certificate, so the client checks it itself: the chain the
 * server sent, built up to a root the machine trusts for server
 * authentication, every error of that chain, and the SSL policy with the
 * host name the configuration gives. No setting turns it off. */
#include "smtp.h"
#include "mailq/mailq.h"

/* What a revocation check may say without the chain being wrong: no list
 * could be had. Everything else in the chain's status refuses it. */
#define CERT_TOLERATED_STATUS \
    (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)

typedef struct CERT_REASON {
    DWORD Bit;
    LPCSTR Text;
} CERT_REASON;

/* The chain's error bits in the order a reader wants to hear them. */
static const CERT_REASON certChainReasons[] = {
    {CERT_TRUST_IS_PARTIAL_CHAIN, "the chain does not reach a trusted root (an issuer is missing)"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "its root is not trusted"},
    {CERT_TRUST_IS_NOT_TIME_VALID, "it has expired or is not yet valid"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature is not valid"},
    {CERT_TRUST_IS_REVOKED, "it has been revoked"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "it is not meant for server authentication"},
    {CERT_TRUST_IS_CYCLIC, "its chain is cyclic"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "an issuer is not a certificate authority"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "an issuer's name constraints forbid it"},
};

typedef struct CERT_POLICY_REASON {
    LONG Error;
    LPCSTR Text;
} CERT_POLICY_REASON;

static const CERT_POLICY_REASON certPolicyReasons[] = {
    {CERT_E_CN_NO_MATCH, "it was issued for another host name"},
    {CERT_E_UNTRUSTEDROOT, "its root is not trusted"},
    {CERT_E_EXPIRED, "it has expired or is not yet valid"},
    {CERT_E_WRONG_USAGE, "it is not meant for server authentication"},
    {CERT_E_REVOKED, "it has been revoked"},
    {CERT_E_CHAINING, "the chain does not reach a trusted root"},
    {TRUST_E_CERT_SIGNATURE, "a signature is not valid"},
};

static DWORD CertRefuse(LPCSTR host, LPCSTR reason, DWORD value)
{
    return SmtpFail(SMTP_ERR_CERT, "Reason: %s (host %s, 0x%08lX).", reason, host,
                    (unsigned long)value);
}

static DWORD CertCheckChain(PCCERT_CHAIN_CONTEXT chain, LPCSTR host)
{
    DWORD errors = chain->TrustStatus.dwErrorStatus & ~(DWORD)CERT_TOLERATED_STATUS;
    if (errors == 0)
        return 0;
    for (size_t i = 0; i < sizeof certChainReasons / sizeof certChainReasons[0]; i++)
        if (errors & certChainReasons[i].Bit)
            return CertRefuse(host, certChainReasons[i].Text, errors);
    return CertRefuse(host, "its chain has an error", errors);
}

static DWORD CertCheckPolicy(PCCERT_CHAIN_CONTEXT chain, LPCSTR host)
{
    WCHAR name[SMTP_HOST_ROOM];
    if (!MultiByteToWideChar(CP_ACP, 0, host, -1, name, SMTP_HOST_ROOM))
        return CertRefuse(host, "the host name is too long to check", GetLastError());

    HTTPSPolicyCallbackData ssl;
    ZeroMemory(&ssl, sizeof ssl);
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name;
    CERT_CHAIN_POLICY_PARA para;
    ZeroMemory(&para, sizeof para);
    para.cbSize = sizeof para;
    para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    ZeroMemory(&status, sizeof status);
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
        return CertRefuse(host, "the policy check could not run", GetLastError());
    if (status.dwError == 0)
        return 0;
    for (size_t i = 0; i < sizeof certPolicyReasons / sizeof certPolicyReasons[0]; i++)
        if ((LONG)status.dwError == certPolicyReasons[i].Error)
            return CertRefuse(host, certPolicyReasons[i].Text, status.dwError);
    return CertRefuse(host, "the SSL policy refuses it", status.dwError);
}

DWORD SmtpCertCheck(SMTP_TLS *tls, LPCSTR host)
{
    PCCERT_CONTEXT leaf = NULL;
    PCCERT_CHAIN_CONTEXT chain = NULL;
    DWORD result = 0;

    SECURITY_STATUS status =
        QueryContextAttributesA(&tls->Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, (PVOID)&leaf);
    if (status != SEC_E_OK || !leaf)
        result = SmtpFail(SMTP_ERR_CERT, "Reason: the host %s sent no certificate (0x%08lX).", host,
                          (unsigned long)status);

    if (result == 0) {
        LPSTR serverAuth = (LPSTR)szOID_PKIX_KP_SERVER_AUTH;
        CERT_CHAIN_PARA para;
        ZeroMemory(&para, sizeof para);
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
        /* The machine's roots, not those of whichever account runs this;
         * the leaf's own store holds the issuers the server sent. */
        if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, leaf, NULL, leaf->hCertStore, &para, 0,
                                     NULL, &chain))
            result = CertRefuse(host, "its chain could not be built", GetLastError());
    }
    /* The policy alone passes a chain that stops short of any root. */
    if (result == 0)
        result = CertCheckChain(chain, host);
    if (result == 0)
        result = CertCheckPolicy(chain, host);

    if (chain)
        CertFreeCertificateChain(chain);
    if (leaf)
        CertFreeCertificateContext(leaf);
    return result;
}
