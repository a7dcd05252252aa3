/* The tests' throwaway certificate authority, trusted in this prefix only
 * while a test needs it. */
#ifndef TSLY_TEST_TESTCA_H
#define TSLY_TEST_TESTCA_H

#include <windows.h>
#include <string>

/* Adds the DER certificate in the file (a Windows path) to the machine's
 * trusted roots of this prefix. False when it cannot. */
bool TrustTestCa(const std::string &derPath);

/* Takes the certificate TrustTestCa added out again. Through the registry
 * store itself: a delete through the system store leaves the key behind.
 * True when the store no longer holds it (or nothing was added). */
bool ForgetTestCa();
#endif
