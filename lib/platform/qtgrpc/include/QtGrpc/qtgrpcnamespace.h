/*
 * The gRPC status codes, declared in a Qt namespace so that their names are known to the
 * meta-object system.
 */
#pragma once

#include "ulvex_export.h"

#include <QObject>

namespace QtGrpc {
Q_NAMESPACE_EXPORT(ULVEX_EXPORT)

// The gRPC status codes.
enum class StatusCode : uint8_t {
    Ok = 0,
    Cancelled = 1,
    Unknown = 2,
    InvalidArgument = 3,
    DeadlineExceeded = 4,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    ResourceExhausted = 8,
    FailedPrecondition = 9,
    Aborted = 10,
    OutOfRange = 11,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    DataLoss = 15,
    Unauthenticated = 16,
};
// Lets QMetaEnum turn a code, for example 4, into its name.
Q_ENUM_NS(StatusCode)
} // namespace QtGrpc
