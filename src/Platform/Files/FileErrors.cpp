/*
 * Turns the English error strings that Qt reports into short French reasons for
 * writeFileAtomically, which also passes in phrases of its own so that both go through one table.
 */
#include "FileErrors.h"

QString frenchFileError(const QString &qtErrorString)
{
    struct Mapping {
        const char *english;
        const char *french;
    };
    static const Mapping mappings[] = {
        {"No such file or directory", "fichier ou dossier introuvable"},
        {"Permission denied", "permission refusée"},
        {"No space left on device", "espace disque insuffisant"},
        {"Disk quota exceeded", "quota de disque dépassé"},
        {"Read-only file system", "système de fichiers en lecture seule"},
        {"Is a directory", "c'est un dossier"},
        {"Filename refers to a directory", "c'est un dossier"},
        {"File too large", "fichier trop volumineux"},
        {"Too many open files", "trop de fichiers ouverts"},
        {"File name too long", "nom de fichier trop long"},
        {"Not a directory", "un élément du chemin n'est pas un dossier"},
    };
    // The first entry found anywhere in the text wins, whatever its case, so "Cannot open:
    // permission denied" becomes just "permission refusée".
    for (const Mapping &m : mappings)
        if (qtErrorString.contains(QLatin1String(m.english), Qt::CaseInsensitive))
            return QString::fromUtf8(m.french);
    // Text that is already French, such as "écriture incomplète", matches nothing and passes
    // through.
    return qtErrorString;
}
