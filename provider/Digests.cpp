/*
 * Computes SHA-1 and SHA-256 with GnuTLS's one-shot hash into a buffer of the digest's size, and
 * falls back to QCryptographicHash when GnuTLS reports failure.
 */
#include "Digests.h"

#include <gnutls/crypto.h>
#include <QCryptographicHash>

namespace {

QByteArray DigestOf(QByteArrayView bytes, gnutls_digest_algorithm_t algorithm, int size,
                    QCryptographicHash::Algorithm fallback) {
  QByteArray digest(size, Qt::Uninitialized);
  if (gnutls_hash_fast(algorithm, bytes.data(), size_t(bytes.size()), digest.data()) == 0)
    return digest;
  // Reached only when gnutls_hash_fast returns nonzero; the digest bytes are the same either way.
  return QCryptographicHash::hash(bytes, fallback);
}

}  // namespace

QByteArray Sha1Of(QByteArrayView bytes) {
  return DigestOf(bytes, GNUTLS_DIG_SHA1, 20, QCryptographicHash::Sha1);
}

QByteArray Sha256Of(QByteArrayView bytes) {
  return DigestOf(bytes, GNUTLS_DIG_SHA256, 32, QCryptographicHash::Sha256);
}
