#pragma once
// The cards of a vCard file (an address book export holds hundreds) as the parts of the
// file: each card from its BEGIN:VCARD line to its END:VCARD line, line end included.
// Embedded cards (a 2.1 AGENT) belong to the card around them.
#include <QByteArray>

#include "parts/PartedFile.h"

PartedFile SplitVCardFile(const QByteArray& bytes);
