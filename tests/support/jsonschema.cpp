/*
 * Checks a JSON value against a schema that may use only a fixed set of keywords, and reports the
 * first mismatch with a dotted path such as "$.tracks.title". validate starts the walk with the
 * whole schema as both the current node and the root that "$ref" names resolve against. check
 * applies each keyword in a fixed order and recurses into referenced definitions, oneOf options
 * and object properties, returning as soon as any step reports a problem.
 */
#include "support/jsonschema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace jsonschema {

namespace {

// JSON keeps every number as a double, so "number" accepts any of them, and "integer" accepts
// those equal to their truncation to qint64: 3.0 passes, 3.5 does not. An unknown type name
// matches nothing.
bool hasType(const QJsonValue &value, const QString &type)
{
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("null"))
        return value.isNull();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("integer"))
        return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
    return false;
}

// Returns an empty string when value fits, or else the first problem, prefixed by `where`, the
// path to value from "$".
QString check(const QJsonValue &value, const QJsonObject &schema, const QJsonObject &root, const QString &where)
{
    // Any other keyword fails the whole check before anything is compared.
    static const QSet<QString> known{
        "$schema", "$id",  "$defs",   "title",   "description", "$ref",     "oneOf",      "type",
        "const",   "enum", "minimum", "maximum", "minLength",   "required", "properties", "additionalProperties"};
    for (const QString &key : schema.keys()) {
        if (!known.contains(key))
            return QStringLiteral("%1: the schema keyword %2 is not supported").arg(where, key);
    }
    if (schema.contains(QLatin1String("$ref"))) {
        const QString ref = schema.value(QLatin1String("$ref")).toString();
        if (!ref.startsWith(QLatin1String("#/$defs/")))
            return QStringLiteral("%1: unsupported $ref %2").arg(where, ref);
        // mid(8) drops the eight characters of "#/$defs/", so "#/$defs/track" looks up "track".
        // Only the root's $defs are reached, and an empty or absent definition counts as naming
        // nothing.
        const QJsonObject target = root.value(QLatin1String("$defs")).toObject().value(ref.mid(8)).toObject();
        if (target.isEmpty())
            return QStringLiteral("%1: $ref %2 names nothing").arg(where, ref);
        if (const QString problem = check(value, target, root, where); !problem.isEmpty())
            return problem;
    }
    // Every option is tried and exactly one must fit: zero or two fits both fail, with each
    // failing option's problem joined into the message.
    if (schema.contains(QLatin1String("oneOf"))) {
        int fits = 0;
        QStringList problems;
        for (const QJsonValue &option : schema.value(QLatin1String("oneOf")).toArray()) {
            const QString problem = check(value, option.toObject(), root, where);
            if (problem.isEmpty())
                ++fits;
            else
                problems << problem;
        }
        if (fits != 1)
            return QStringLiteral("%1: fits %2 of the oneOf choices (%3)")
                .arg(where)
                .arg(fits)
                .arg(problems.join("; "));
    }
    if (schema.contains(QLatin1String("type"))) {
        const QJsonValue type = schema.value(QLatin1String("type"));
        bool fits = false;
        if (type.isArray()) {
            for (const QJsonValue &t : type.toArray())
                fits = fits || hasType(value, t.toString());
        } else {
            fits = hasType(value, type.toString());
        }
        // The type is wrapped in an array before printing, so a single name and a list both print
        // as compact JSON, e.g. ["string"] or [["string","null"]].
        if (!fits)
            return QStringLiteral("%1: not of type %2")
                .arg(where, QString::fromUtf8(QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact)));
    }
    if (schema.contains(QLatin1String("const")) && value != schema.value(QLatin1String("const")))
        return QStringLiteral("%1: not the constant required").arg(where);
    if (schema.contains(QLatin1String("enum")) && !schema.value(QLatin1String("enum")).toArray().contains(value))
        return QStringLiteral("%1: not one of the values allowed").arg(where);
    // Bounds are inclusive and apply only to numbers; a string under "minimum" passes.
    if (value.isDouble()) {
        if (schema.contains(QLatin1String("minimum"))
            && value.toDouble() < schema.value(QLatin1String("minimum")).toDouble())
            return QStringLiteral("%1: below the minimum").arg(where);
        if (schema.contains(QLatin1String("maximum"))
            && value.toDouble() > schema.value(QLatin1String("maximum")).toDouble())
            return QStringLiteral("%1: above the maximum").arg(where);
    }
    // Length is counted in UTF-16 code units, as QString::size counts them.
    if (value.isString() && schema.contains(QLatin1String("minLength"))
        && value.toString().size() < schema.value(QLatin1String("minLength")).toInt())
        return QStringLiteral("%1: shorter than allowed").arg(where);
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Required keys are checked before any property, so a missing key is reported first.
        for (const QJsonValue &name : schema.value(QLatin1String("required")).toArray()) {
            if (!object.contains(name.toString()))
                return QStringLiteral("%1: the key %2 is missing").arg(where, name.toString());
        }
        const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (properties.contains(it.key())) {
                const QString problem = check(it.value(), properties.value(it.key()).toObject(), root,
                                              where + QLatin1Char('.') + it.key());
                if (!problem.isEmpty())
                    return problem;
            } else if (schema.value(QLatin1String("additionalProperties")) == QJsonValue(false)) {
                return QStringLiteral("%1: the key %2 is not allowed").arg(where, it.key());
            }
        }
    }
    return {};
}

} // namespace

QString validate(const QJsonValue &value, const QJsonObject &schema)
{
    // The schema is passed again as root, so that a "$ref" at any depth resolves against its
    // top-level "$defs".
    return check(value, schema, schema, QStringLiteral("$"));
}

} // namespace jsonschema
