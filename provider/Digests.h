#pragma once
// SHA-1 and SHA-256 through GnuTLS, whose nettle uses the processor's own instructions for
// them: several times faster than Qt's portable code, and every message of a listed mbox
// file and every item a removal records is digested. The same digests as any other SHA-1
// and SHA-256; Qt's code answers when GnuTLS refuses one (a FIPS mode without SHA-1).
#include <QByteArray>
#include <QByteArrayView>

QByteArray Sha1Of(QByteArrayView bytes);
QByteArray Sha256Of(QByteArrayView bytes);
