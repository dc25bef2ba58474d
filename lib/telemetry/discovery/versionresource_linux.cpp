/*
 * Reads the fixed file version on Linux by opening the path as a regular file and passing it to
 * the PE reader, then mapping each reader failure onto the Failure steps.
 */
#include "telemetry/discovery/versionresource.h"

#include "telemetry/discovery/regularfile.h"

#include <QFile>

std::expected<PeVersionReader::FileVersion, VersionResource::Failure> VersionResource::fileVersion(
    const QString& path)
{
    QFile file;
    // A path that cannot be opened as a regular file is reported as having no resource, not as
    // unreadable.
    if (!RegularFile::open(path, file))
        return std::unexpected(Failure::NoResource);
    PeVersionReader reader(file);
    const auto resource = reader.readVersionResource();
    if (!resource) {
        // Only the reader's missing-resource error becomes NoResource; every other reader error
        // becomes Unreadable.
        return std::unexpected(resource.error() == PeVersionReader::Error::NoVersionResource
                ? Failure::NoResource
                : Failure::Unreadable);
    }
    const auto version = PeVersionReader::fixedFileVersion(*resource);
    if (!version)
        return std::unexpected(Failure::NoFixedInfo);
    return *version;
}
