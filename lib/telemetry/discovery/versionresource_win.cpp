/*
 * Gets the fixed file version through the Windows version API. It sizes the version block, reads
 * it into a buffer and queries the root block for the fixed information, which must pass the
 * signature check before its two version words are split into four parts.
 */
#include "telemetry/discovery/versionresource.h"

#include <QDir>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

std::expected<PeVersionReader::FileVersion, VersionResource::Failure> VersionResource::fileVersion(
    const QString& path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    // A size of 0 covers both a missing resource and a failed call; either ends as NoResource.
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0)
        return std::unexpected(Failure::NoResource);

    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data()))
        return std::unexpected(Failure::Unreadable);

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr
        || length < sizeof(VS_FIXEDFILEINFO))
        return std::unexpected(Failure::NoFixedInfo);
    // The pointer lies inside `block`, which holds at least `length` bytes of it.
    VS_FIXEDFILEINFO info{};
    // The fixed information is copied into a local struct, so the fields are not read through the
    // returned pointer.
    std::memcpy(&info, value, sizeof(info));
    if (info.dwSignature != VS_FFI_SIGNATURE)
        return std::unexpected(Failure::NoFixedInfo);
    // Each 32-bit word holds two parts, high half first: a most significant word of 0x00010002
    // gives major 1 and minor 2.
    return PeVersionReader::FileVersion{HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
        HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS)};
}
