/* Trusting the fixture's CA in the test prefix: the machine's Root store,
 * where the client looks, opened as the registry store, so that the removal
 * really removes it. The CA's key never reaches the disk, and a new CA comes with every
 * fixture start. */
#include "testca.h"
#include "testutil.h"

#include <wincrypt.h>

static std::string trustedDer;

static HCERTSTORE TestCaRoot()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
}

bool TrustTestCa(const std::string &derPath)
{
    std::string der = ReadWholeFile(derPath);
    if (der.empty())
        return false;
    HCERTSTORE root = TestCaRoot();
    if (!root)
        return false;
    BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, (const BYTE *)der.data(),
                                               (DWORD)der.size(), CERT_STORE_ADD_REPLACE_EXISTING,
                                               NULL);
    CertCloseStore(root, 0);
    if (ok)
        trustedDer = der;
    return ok != FALSE;
}

/* The stored copy of the trusted CA, or NULL; free it. */
static PCCERT_CONTEXT TestCaFind(HCERTSTORE root)
{
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE *)trustedDer.data(),
                                                     (DWORD)trustedDer.size());
    PCCERT_CONTEXT found =
        ca ? CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, NULL) : NULL;
    if (ca)
        CertFreeCertificateContext(ca);
    return found;
}

bool ForgetTestCa()
{
    if (trustedDer.empty())
        return true;
    HCERTSTORE root = TestCaRoot();
    if (!root)
        return false;
    PCCERT_CONTEXT found = TestCaFind(root);
    if (found)
        CertDeleteCertificateFromStore(found);  /* frees found */
    CertCloseStore(root, 0);

    /* Opened afresh: what the registry holds now. */
    root = TestCaRoot();
    found = root ? TestCaFind(root) : NULL;
    bool gone = root && !found;
    if (found)
        CertFreeCertificateContext(found);
    if (root)
        CertCloseStore(root, 0);
    trustedDer.clear();
    return gone;
}
