#pragma once

#include <QString>

// Short French texts for the common file errors Qt reports ("No such file or directory", "Permission denied",
// "No space left on device", ...); any other text is returned unchanged.
QString frenchFileError(const QString &qtErrorString);
