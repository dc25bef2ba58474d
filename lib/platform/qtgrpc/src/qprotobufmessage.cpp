/*
 * Base of generated messages: a private object holds the message's QMetaObject and its field
 * ordering, which the serializer uses to match protobuf field numbers to gadget properties.
 * Properties are read and written by name through the meta-object. constructByName builds a
 * message from its full name through the registry, and the deleter destroys it through its meta
 * type, so the derived type's destructor runs.
 */
#include "QtProtobuf/qprotobufmessage.h"

#include "QtProtobuf/qprotobufserializer.h"
#include "protobufregistry.h"

#include <QMetaProperty>
#include <QSharedData>

class QProtobufMessagePrivate : public QSharedData {
public:
    const QMetaObject* metaObject = nullptr;
    const QtProtobufPrivate::QProtobufPropertyOrdering* ordering = nullptr;
};

// Linear search over the declared fields, returning the field's position in the ordering or -1;
// the serializer calls it once for each field it reads.
int QtProtobufPrivate::QProtobufPropertyOrdering::indexOfFieldNumber(int fieldNumber) const
{
    for (int i = 0; i < numFields; ++i) {
        if (fields[i].fieldNumber == fieldNumber)
            return i;
    }
    return -1;
}

void QProtobufMessageDeleter::operator()(QProtobufMessage* message) const
{
    // Goes through the message's meta type, pairing with QMetaType::create in constructByName.
    if (message)
        message->metaObject()->metaType().destroy(message);
}

QProtobufMessage::QProtobufMessage(const QMetaObject* metaObject, const QtProtobufPrivate::QProtobufPropertyOrdering* ordering)
    : d_ptr(new QProtobufMessagePrivate)
{
    d_ptr->metaObject = metaObject;
    d_ptr->ordering = ordering;
}

QProtobufMessage::~QProtobufMessage() = default;
QProtobufMessage::QProtobufMessage(const QProtobufMessage& other) = default;
QProtobufMessage::QProtobufMessage(QProtobufMessage&& other) noexcept = default;
QProtobufMessage& QProtobufMessage::operator=(const QProtobufMessage& other) = default;
QProtobufMessage& QProtobufMessage::operator=(QProtobufMessage&& other) noexcept = default;

const QMetaObject* QProtobufMessage::metaObject() const
{
    // Without a private, the result is null, and the serializer then reports "not a protobuf
    // message".
    return d_ptr ? d_ptr->metaObject : nullptr;
}

const QtProtobufPrivate::QProtobufPropertyOrdering* QProtobufMessage::propertyOrdering() const
{
    return d_ptr ? d_ptr->ordering : nullptr;
}

namespace {
QMetaProperty findProperty(const QMetaObject* metaObject, QAnyStringView name)
{
    if (!metaObject)
        return {};
    // The name is converted to UTF-8 for the lookup; a name that isn't found gives a default,
    // invalid QMetaProperty.
    const int index = metaObject->indexOfProperty(name.toString().toUtf8().constData());
    return index < 0 ? QMetaProperty() : metaObject->property(index);
}
} // namespace

QVariant QProtobufMessage::property(QAnyStringView propertyName) const
{
    const QMetaProperty property = findProperty(metaObject(), propertyName);
    // An unknown name yields an invalid QVariant rather than an error.
    return property.isValid() ? property.readOnGadget(this) : QVariant();
}

bool QProtobufMessage::setProperty(QAnyStringView propertyName, const QVariant& value)
{
    const QMetaProperty property = findProperty(metaObject(), propertyName);
    // False both for an unknown name and for a write the property refuses.
    return property.isValid() && property.writeOnGadget(this, value);
}

bool QProtobufMessage::setProperty(QAnyStringView propertyName, QVariant&& value)
{
    const QMetaProperty property = findProperty(metaObject(), propertyName);
    return property.isValid() && property.writeOnGadget(this, std::move(value));
}

QProtobufMessagePointer QProtobufMessage::constructByName(const QString& messageType)
{
    const QMetaType type = QtProtobufPrivate::registeredMessageType(messageType);
    if (!type.isValid())
        return {};
    // An unknown name gives a null pointer; a known one gives a default-constructed message of the
    // registered type.
    return QProtobufMessagePointer(static_cast<QProtobufMessage*>(type.create()));
}

bool comparesEqual(const QProtobufMessage& lhs, const QProtobufMessage& rhs) noexcept
{
    // Only the message types are compared, not field values: two messages of the same type compare
    // equal whatever they hold.
    return lhs.metaObject() == rhs.metaObject();
}

QByteArray QProtobufMessage::serialize(QAbstractProtobufSerializer* serializer) const
{
    return serializer ? serializer->serialize(this) : QByteArray();
}

bool QProtobufMessage::deserialize(QAbstractProtobufSerializer* serializer, QByteArrayView data)
{
    return serializer && serializer->deserialize(this, data);
}
