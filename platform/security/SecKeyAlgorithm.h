/*
 * Lists the algorithm names as plain enumerators numbered from 0 in order, so inserting one
 * renumbers those after it. SecKey signs only with RSASignatureRaw and verifies only with the four
 * DigestPKCS1v15 SHA forms and ECDSASignatureDigestX962; any other algorithm makes them fail.
 */
#pragma once
// The algorithms a key signs (or decrypts, agrees a key) with.

enum SecKeyAlgorithm {
  kSecKeyAlgorithmRSASignatureRaw,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA1,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA384,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA512,
  kSecKeyAlgorithmECDSASignatureDigestX962,
  kSecKeyAlgorithmECDSASignatureDigestX962SHA256,
  kSecKeyAlgorithmECDSASignatureDigestX962SHA384,
  kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
  kSecKeyAlgorithmECDSASignatureMessageX962SHA384,
  kSecKeyAlgorithmRSAEncryptionRaw,
  kSecKeyAlgorithmECDHKeyExchangeStandard,
  kSecKeyAlgorithmECDHKeyExchangeCofactor,
};
