#pragma once

#include <QByteArray>
#include <QString>

// Writes the bytes to the path through a temporary file in the same folder that then replaces the target, so a
// failure leaves an existing file untouched and never leaves half a file. Returns an empty text on success,
// otherwise the reason in French.
QString writeFileAtomically(const QString &path, const QByteArray &bytes);
