/*
 * Builds and checks the bytes exchanged between instances, without doing any network work itself.
 * Outgoing messages pass through Frame or EncodeDatagram. Incoming JSON goes through ParseJson,
 * and DecodeDatagram adds range and format checks on each field. The Check functions return a
 * reason for refusal, or an empty string when the text is acceptable, while DisplayText filters
 * text instead of refusing it. The functions share no state.
 */
#include "lan/LanProtocol.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QtEndian>

namespace vantelo::lan {

QByteArray Frame(char type, const QByteArray& body)
{
    QByteArray out;
    out.reserve(5 + body.size());
    // The length counts the type byte but not its own four bytes: a 32-byte body gives a length of
    // 33 and a frame of 37 bytes.
    const quint32 len = quint32(body.size() + 1);
    char head[4];
    qToBigEndian(len, head);
    out.append(head, 4);
    out.append(type);
    out.append(body);
    return out;
}

QByteArray JsonFrame(char type, const QJsonObject& object)
{
    return Frame(type, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool ParseJson(const QByteArray& body, QJsonObject* object)
{
    // The size is tested before parsing, so an oversized body costs no parser work.
    if (body.size() > kMaxControlFrame)
        return false;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *object = doc.object();
    return true;
}

QByteArray EncodeDatagram(const TDatagram& d, int padTo)
{
    QJsonObject o{{"t", d.Query ? "q" : "a"},
                  {"id", d.Id},
                  {"m", d.Manager},
                  {"p", d.Profile},
                  {"port", int(d.Port)},
                  {"n", QString::fromLatin1(d.Nonce.toHex())}};
    if (!d.Query)
        o.insert("e", QString::fromLatin1(d.Echo.toHex()));
    QByteArray out = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // The added field costs 9 bytes besides its dots: a comma, "pad" in quotes, a colon and two
    // quotes. With 300 bytes and padTo 700, 391 dots bring the total to exactly 700. Output within
    // 10 bytes of padTo, or beyond it, is left alone.
    if (out.size() + 10 < padTo) {
        o.insert("pad", QString(padTo - out.size() - 9, QLatin1Char('.')));
        out = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    return out;
}

// Digits are checked one by one because QByteArray::fromHex skips characters that are not hex,
// which would yield a shorter nonce. A 16-byte nonce takes exactly 32 lower-case digits.
static bool HexNonce(const QJsonValue& v, QByteArray* out)
{
    const QString s = v.toString();
    if (s.size() != kNonceSize * 2)
        return false;
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    *out = QByteArray::fromHex(s.toLatin1());
    return true;
}

// Fields are stored as they are read, so *d may be partly filled when this returns false; use it
// only after true.
bool DecodeDatagram(const QByteArray& data, TDatagram* d)
{
    if (data.isEmpty() || data.size() > kMaxDatagram)
        return false;
    QJsonObject o;
    if (!ParseJson(data, &o))
        return false;
    const QString t = o.value("t").toString();
    if (t != QLatin1String("q") && t != QLatin1String("a"))
        return false;
    d->Query = t == QLatin1String("q");
    d->Id = o.value("id").toString();
    d->Manager = o.value("m").toString();
    d->Profile = o.value("p").toString();
    // A missing or non-numeric port becomes -1 and fails the range check, which also precedes the
    // narrowing to quint16.
    const int port = o.value("port").toInt(-1);
    if (!IsFingerprint(d->Id) || d->Manager.size() > 64 || d->Profile.size() > 200 || port < 1 || port > 65535)
        return false;
    d->Port = quint16(port);
    if (!HexNonce(o.value("n"), &d->Nonce))
        return false;
    if (!d->Query && !HexNonce(o.value("e"), &d->Echo))
        return false;
    return true;
}

// Accepts just the form FingerprintOfDer produces. Upper case is refused, so one fingerprint has
// one spelling and plain string comparison works.
bool IsFingerprint(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Covers the C0 and C1 controls, DEL, and the Unicode marks, embeddings, overrides and isolates
// that can reorder the text around them.
static bool IsBidiOrControl(char32_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

static bool DecodeStrict(const QByteArray& utf8, QString* out)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back and wait for more input.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *out = dec.decode(utf8);
    return !dec.hasError();
}

QString CheckFileName(const QByteArray& utf8, QString* name)
{
    if (utf8.isEmpty())
        return QStringLiteral("an empty file name");
    // The limit is in bytes of UTF-8, not characters, so it is tested on the raw input.
    if (utf8.size() > kMaxNameBytes)
        return QStringLiteral("a file name over 255 bytes");
    if (!DecodeStrict(utf8, name))
        return QStringLiteral("a file name that is not UTF-8");
    if (*name == QLatin1String(".") || *name == QLatin1String(".."))
        return QStringLiteral("the file name \"%1\"").arg(*name);
    if (name->startsWith(QLatin1String(".vantelo-")))
        return QStringLiteral("a file name the program keeps for itself");
    // Going through UCS-4 gives whole code points, so one outside the basic plane is tested once
    // and not as two surrogates.
    for (char32_t c : name->toUcs4()) {
        if (c == u'/' || c == u'\\')
            return QStringLiteral("a file name with a folder in it");
        if (IsBidiOrControl(c))
            return QStringLiteral("a file name with control characters");
    }
    return {};
}

QString CheckDescription(const QByteArray& utf8, QString* description)
{
    if (utf8.size() > kMaxDescriptionBytes)
        return QStringLiteral("a description over 1 KiB");
    // Line breaks and other controls are allowed here; of the controls, just NUL is refused.
    if (!DecodeStrict(utf8, description) || utf8.contains('\0'))
        return QStringLiteral("a description that is not text");
    return {};
}

QString DisplayText(const QString& text, int maxChars)
{
    QString out;
    // Appending whole code points keeps the cut from splitting a surrogate pair.
    for (char32_t c : text.toUcs4()) {
        if (IsBidiOrControl(c))
            continue;
        out.append(QString::fromUcs4(&c, 1));
        if (out.size() >= maxChars) {
            out.append(QChar(0x2026));
            break;
        }
    }
    return out;
}

QString UserFromProfile(const QString& profile)
{
    const QString prefix = QStringLiteral("MediaPlayer1:");
    if (!profile.startsWith(prefix))
        return {};
    const QString rest = profile.mid(prefix.size());
    // Cutting at the last blank keeps blanks inside the name: "MediaPlayer1:two words 42" gives
    // "two words", and "MediaPlayer1:42" gives "".
    const int blank = rest.lastIndexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : rest.left(blank).trimmed();
}

}  // namespace vantelo::lan
