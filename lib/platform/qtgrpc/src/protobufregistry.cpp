/*
 * Keeps one process-wide map from a message's full protobuf name to its QMetaType.
 * registerOrdering fills the map and registeredMessageType reads it, both under a read-write lock,
 * so lookups from several threads can run together. On top of that, a static registrar registers
 * QMetaType converters once, when the library loads; they map the wrapped int32 and int64 to plain
 * integers and to QString.
 */
#include "protobufregistry.h"

#include "QtProtobuf/qprotobufregistration.h"
#include "QtProtobuf/qtprotobuftypes.h"

#include <QHash>
#include <QReadWriteLock>

namespace {
struct Registry {
    QReadWriteLock lock;
    QHash<QString, QMetaType> types;
};

Registry& registry()
{
    // A function-local static is built on first use, so registrations made from other static
    // initializers find it ready whatever order those initializers run in.
    static Registry instance;
    return instance;
}
} // namespace

void QtProtobufPrivate::registerOrdering(QMetaType type, QProtobufPropertyOrdering ordering)
{
    // Invalid types are never stored, so an invalid result from registeredMessageType always means
    // the name is unknown.
    if (!type.isValid())
        return;
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    // A second registration under the same full name replaces the first.
    r.types.insert(ordering.messageFullName().toString(), type);
}

QMetaType QtProtobufPrivate::registeredMessageType(const QString& fullName)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    return r.types.value(fullName);
}

void qRegisterProtobufTypes()
{
    // C++ runs a function-local static's initializer once, even under concurrent calls, so later
    // calls register nothing again.
    static const bool once = [] {
        QMetaType::registerConverter<QtProtobuf::int32, int32_t>(QtProtobuf::int32::toType);
        QMetaType::registerConverter<int32_t, QtProtobuf::int32>(QtProtobuf::int32::fromType);
        QMetaType::registerConverter<QtProtobuf::int32, QString>(QtProtobuf::int32::toString);
        QMetaType::registerConverter<QtProtobuf::int64, int64_t>(QtProtobuf::int64::toType);
        QMetaType::registerConverter<int64_t, QtProtobuf::int64>(QtProtobuf::int64::fromType);
        QMetaType::registerConverter<QtProtobuf::int64, QString>(QtProtobuf::int64::toString);
        return true;
    }();
    Q_UNUSED(once);
}

QtProtobuf::ProtoTypeRegistrar::ProtoTypeRegistrar(RegisterFunction initializer)
{
    if (initializer)
        initializer();
}

namespace {
// The scalar conversions are there once the library is loaded, as with Qt's module.
const QtProtobuf::ProtoTypeRegistrar scalarTypes(qRegisterProtobufTypes);
} // namespace
