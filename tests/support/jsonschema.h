#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A JSON Schema validator for the keywords our schemas use: $ref to "#/$defs/…",
// oneOf, type (a name or a list), const, enum, minimum, maximum, minLength,
// required, properties, additionalProperties: false. Any other keyword is a
// failure, so that a schema cannot silently ask for more than is checked.
namespace jsonschema {

// An empty string when `value` fits `schema`, or what does not fit, and where.
QString validate(const QJsonValue &value, const QJsonObject &schema);

} // namespace jsonschema
