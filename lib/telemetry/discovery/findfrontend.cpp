/*
 * Walks a directory tree breadth-first, looking for an executable whose name contains "uninstall".
 * It returns the path of the file named by the same name without that word, in the same directory.
 * The walk is bounded by a depth limit and by a count of entries looked at.
 */
#include "telemetry/discovery/findfrontend.h"

#include "config/qtformatters.h"
#include "telemetry/discovery/hiddenentry.h"
#include "telemetry/telemetryconfig.h"
#include "config/backendlogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QQueue>
#include <QRegularExpression>

std::optional<QString> findFrontend()
{
    const TelemetryConfig config;
    // Uses the search bounds of a default-constructed TelemetryConfig.
    return findFrontend(config.frontendSearchRoot, config.frontendSearchDepth, config.frontendSearchEntries);
}

std::optional<QString> findFrontend(const QString& root, int maxDepth, int maxEntries)
{
    // The word is removed wherever it occurs, case-insensitively, together with any whitespace
    // after it: "Uninstall App.exe" becomes "App.exe".
    static const QRegularExpression uninstall(QStringLiteral("uninstall\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    // wildcardToRegularExpression anchors the pattern, so the whole name must end in .exe.
    const QRegularExpression exeName(QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.exe")),
        QRegularExpression::CaseInsensitiveOption);

    struct Pending {
        QString path;
        int depth;
    };
    QQueue<Pending> queue;
    // The root is depth 0. Its subdirectories are queued at depth 1, so a maxDepth of 0 searches
    // only the root's own entries.
    queue.enqueue({QDir::cleanPath(QDir(root).absolutePath()), 0});
    int visited = 0;
    while (!queue.isEmpty()) {
        const Pending dir = queue.dequeue();
        // Hidden and system entries stay out, as in a listing a person would see.
        QDirIterator it(dir.path, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            // Every entry counts against the limit, including hidden entries and directories. Once
            // the limit is passed the search gives up, even if a match would come later.
            if (++visited > maxEntries) {
                backendLogger()->debug("Frontend search stopped after {} entries", maxEntries);
                return std::nullopt;
            }
            const QFileInfo entry = it.nextFileInfo();
            if (HiddenEntry::isHidden(entry))
                continue;
            if (entry.isDir()) {
                // Directory links are not followed, which keeps a link cycle from being walked
                // again. An unreadable directory is not queued, so it can never be listed.
                if (dir.depth < maxDepth && !entry.isSymLink() && entry.isReadable())
                    queue.enqueue({entry.filePath(), dir.depth + 1});
                continue;
            }
            const QString name = entry.fileName();
            if (!exeName.match(name).hasMatch() || !name.contains(QLatin1String("uninstall"), Qt::CaseInsensitive))
                continue;
            QString frontend = name;
            frontend.remove(uninstall);
            // The returned path is built from the name alone; the file it names may not exist.
            return QDir(entry.absolutePath()).absoluteFilePath(frontend);
        }
    }
    return std::nullopt;
}
