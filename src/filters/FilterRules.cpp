/*
 * Holds the two rule tables behind the editors and the small template language that turns box
 * values into a filter entry and an entry back into values. FindRule picks a row by the beginning
 * of an entry, and TTerm::Value turns the row's ranges and start values into numbers for the
 * current video. ExpandTemplate and ReadTemplate are the two directions over one template: both
 * cut it with Tokens, SplitTop and ParseBoxField, so a new kind of field has to be added to Expand
 * and to ReadField alike. Both work by recursion, because the alternatives of a "last@" field are
 * templates themselves.
 */
#include "FilterRules.h"

#include "FilterText.h"
#include "TFilterEditor.h"

#include <cmath>

namespace vantelo {

// Computes Times * fact / Over, where a plain number keeps the fact at 1. With a width of 640, W /
// 10 gives 64 and (1.2 * W).Round() gives 768.
double TTerm::Value(const TPlayerFacts& f) const
{
    double fact = 1;
    if (Of == 'W')
        fact = f.Width;
    else if (Of == 'H')
        fact = f.Height;
    else if (Of == 'F')
        fact = f.Frames;
    if (Of && fact == 0 && Otherwise)
        return *Otherwise;
    const double v = Times * fact / Over;
    return Rounded ? RoundHalfEven(v) : v;
}

// The table is built once, on the first call, and can serve videos of different sizes because W, H
// and F stay symbolic until Value is called. Rows are positional: name, label A, label B, boxes,
// colour, template, mode. A template may use a box more than once or compute nothing from it: tile
// with box 1 at 2 begins "tile = 2x2", while its frame count comes from box 2. In decimate only
// the box changed last is written, so box 2 at 3 gives "decimate = dupthresh=3".
const std::vector<TEditorRule>& VideoEditorRules()
{
    const TTerm W = kW, H = kH, F = kF;
    // clang-format off
    static const std::vector<TEditorRule> rules{
        {"atadenoise", "A", "B", {Box(0, 0.3, 0.01, 0.02)}, false,
         "{name} = {1:#.##}a"},
        {"boxblur", "Radius", "Power", {Box(0.1, 20, 0.1, 2), Box(0.1, 9, 0.1, 2)}, false,
         "{name} = luma_radius={1:##.#}:luma_power={2:##.#}"},
        {"colorbalance", "RGB", "RGB", {Box(-1, 1, 0.1, 0.1), Box(-1, 1, 0.1, 0.1), Box(-1, 1, 0.1, 0.1)}, false,
         "{name} = rs={1:#.#}:gs={2:#.#}:bs={3:#.#}"},
        {"crop", "w / x", "h / y", {Box(0, W, 1, W / 2), Box(0, H, 1, H / 2), Box(0, W, 1, W / 2), Box(0, H, 1, H / 2)}, false,
         "{name} = w={1}:h={2}:x={3}:y={4}"},
        // A second-stream ppsrc would need a second input: it starts off.
        {"decimate", "cyc/sct", "dup/chr", {Box(0, 1024, 1, 5), Box(0, 100, 1, 1.1), Box(0, 100, 1, 15), Box(0, 1, 1, 0)}, false,
         "{name} = {last@cycle={1},dupthresh={2},scthresh={3},ppsrc={4}}"},
        // The logo must lie inside the picture, one pixel in from each edge.
        {"delogo", "x / y", "w / h", {Box(1, W, 1, W / 10), Box(1, H, 1, H / 10), Box(0, W, 1, W / 10), Box(0, H, 1, H / 10)}, false,
         "{name} = x={1}:y={2}:w={3}:h={4}"},
        {"deshake", "x / y", "w / h", {Box(0, W, 1, W / 10), Box(0, H, 1, H / 10), Box(0, W, 1, W / 10), Box(0, H, 1, H / 10)}, false,
         "{name} = w={1}:h={2}:x={3}:y={4}"},
        {"drawbox", "x / y", "w / h", {Box(0, W, 1, W / 10), Box(0, H, 1, H / 10), Box(0, W, 1, W / 10), Box(0, H, 1, H / 10)}, true,
         "{name} = x={1}:y={2}:w={3}:h={4}:color={colour}"},
        {"drawgrid", "w / t", "h / c", {Box(0, W, 1, W / 10), Box(0, H, 1, H / 10), Box(0, W, 1, 2)}, true,
         "{name} = w={1}:h={2}:t={3}:color={colour}"},
        {"edgedetect", "Low", "High", {Box(0.1, 1, 0.1, 0.1), Box(0.1, 1, 0.1, 0.1)}, false,
         "{name} = low={1:#.#}:high={2:#.#}"},
        {"eq=brightness", "brightnes", {}, {Box(-1, 1, 0.1, 0.1)}, false, "{name} = {1:#.#}"},
        {"eq=contrast", "contrast", {}, {Box(-2, 2, 0.1, 0.1)}, false, "{name} = {1:#.#}"},
        {"eq=saturation", "saturatio", {}, {Box(0.1, 3, 0.1, 0.1)}, false, "{name} = {1:#.#}"},
        {"erosion", "erosion", {}, {Box(1, 65000, 1, 1)}, false, "{name} = {1:#####}"},
        {"fade", "Begin", "End", {Box(1, F, 1, 1), Box(1, F, 1, 100), Box(0, 1, 1, 0)}, true,
         "{name}={3?1:out:in}:{1:#####}:{2:#####}:color={colour}"},
        {"fps", "fps", {}, {Box(1, 240, 1, 24)}, false, "{name} = {1:#####}"},
        {"gradfun", "Strength", "Radius", {Box(0.51, 64, 0.1, 1.2), Box(8, 32, 1, 8)}, false,
         "{name} = strength={1:##.#}:radius={2:##}"},
        {"histeq", "Strength", "Intensity", {Box(0, 1, 0.1, 0.2), Box(0, 1, 0.1, 0.2)}, false,
         "{name} = strength={1:#.#}:intensity={2:#.#}"},
        {"hqdn3d", "lums/chrm spc", "lums/chrm tmp", {Box(0, 10, 1, 4), Box(0, 10, 1, 6), Box(0, 10, 1, 4), Box(0, 10, 1, 6)}, false,
         "{name} = luma_spatial={1}:chroma_spatial={2}:luma_tmp={3}:chroma_tmp={4}"},
        {"hue", "h/b", "s", {Box(0, 360, 1, 0), Box(-10, 10, 1, 1), Box(-10, 10, 1, 0)}, false,
         "{name} = h={1}:s={2}:b={3}"},
        {"kerndeint", "ths/map", "ord/shp", {Box(0, 255, 1, 0), Box(0, 1, 1, 0), Box(0, 1, 1, 0), Box(0, 1, 1, 0)}, false,
         "{name} = thresh={1}:map={2}:order={3}:sharp={4}"},
        {"lenscorrection", "cx/k1", "cy/k2", {Box(0, 1, 0.1, 0.01), Box(0, 1, 0.1, 0.01), Box(0, 1, 0.1, 0.01), Box(0, 1, 0.1, 0)}, false,
         "{name} = cx={1}:cy={2}:k1={3}:k2={4}"},
        {"lutyuv", "u", "v", {Box(0, 256, 1, 0), Box(0, 256, 1, 0)}, false,
         "{name} = u={1}:v={2}"},
        {"owdenoise", "d/cs", "ls", {Box(8, 16, 0.1, 8), Box(0, 1000, 1, 0), Box(0, 1000, 1, 0)}, false,
         "{name} = depth={1}:ls={2}:cs={3}"},
        // The padded picture holds the input: it starts a fifth larger.
        {"pad", "w / x", "h / y", {Box(0, 5 * W, 1, (1.2 * W).Round()), Box(0, 5 * H, 1, (1.2 * H).Round()), Box(0, W, 1, 1), Box(0, H, 1, 1)}, true,
         "{name} = width={1:####}:height={2:####}:x={3:####}:y={4:####}:color={colour}"},
        {"pp7", "qp", "mode", {Box(0, 63, 1, 7), Box(0, 2, 1, 0)}, false,
         "{name} = qp={1:##}:mode={2@hard,medium,soft}"},
        {"rotate", "ang/ow", "oh/bil", {Box(0, 360, 1, 45), Box(1, W, 0, 100, true), Box(1, H, 1, 100), Box(1, 1, 1, 1)}, true,
         "{name} = a={1:####}:ow={2:####}:oh={3:####}:bilinear={4:####}:c={colour}"},
        // Starts at the picture's own size.
        {"scale", "w", "h", {Box(1, 8192, 1, W.Or(320)), Box(1, 8192, 1, H.Or(240))}, false,
         "{name} = w={1:##.#}:h={2:##}"},
        {"stereo3d", {}, {}, {}, false, {}, TEditorMode::Stereo3D},
        {"thumbnail", "thumbnail", {}, {Box(1, 1024, 1, 24)}, false, "{name}={1:####}"},
        {"tile", "grd/mrg", "tile/pad", {Box(2, 7, 1, 2), Box(4, 49, 1, 4), Box(1, 100, 1, 1), Box(1, 100, 1, 1)}, true,
         "{name} = {1:##}x{1:##}:nb_frames={2:##}:margin={3:##}:padding={4:##}:color={colour}"},
        {"vignette", "ang/y", "x/mode", {Box(1, 360, 1, 1), Box(1, 1024, 1, 10), Box(1, 1024, 1, 1), Box(1, 2, 1, 1)}, false,
         "{name} = a={1:####}:x0={2:####}:y0={3:####}:mode={4?1:backward:forward}"},
    };
    // clang-format on
    return rules;
}

// Same row layout as the video table, but the ranges and starts here are plain numbers, so they do
// not depend on the loaded video. At its start values equalizer expands to
// "equalizer=f=1000:width_type=q:w=200:g=10", box 2 at 1 selecting "q". Fixed text counts when
// reading back too: a chorus entry must end in ":1.0:1.0" to fit its row.
const std::vector<TEditorRule>& AudioEditorRules()
{
    // clang-format off
    static const std::vector<TEditorRule> rules{
        {"adelay", "A", "B", {Box(0, 10000, 10, 1000), Box(0, 10000, 10, 1000)}, false,
         "{name} = {1:#######}|{2}"},
        // Delays (ms) must be above 0; gains and decays are named, so the
        // filter reads them as the labels say.
        {"aecho", "in/del", "out/dec", {Box(0.1, 1, 0.1, 0.6), Box(0.1, 1, 0.1, 0.3), Box(1, 90000, 100, 1000), Box(0.1, 1, 0.1, 0.1)}, false,
         "{name} = in_gain={1:#.##}:out_gain={2:#.##}:delays={3:#####}:decays={4:#.##}"},
        {"afade", "typ/ss", "st/d", {Box(0, 1, 1, 0), Box(0, 50000, 1000, 1000), Box(0, 50000, 1000, 1000), Box(0, 50000, 1000, 1000)}, false,
         "{name}=t={1?1:out:in}:{2}:{3}:{4}"},
        {"aresample", "resamp", {}, {Box(0.015, 90000, 1000, 44000)}, false, "{name}= {1:######}"},
        {"asetnsamples", "n", "p", {Box(1, 1024, 10, 1000), Box(0, 1, 1, 1)}, false,
         "{name} =n= {1:#######}:p={2}"},
        {"atempo", "atempo", {}, {Box(0.5, 2, 0.1, 1)}, false, "{name}= {1:#.#}"},
        {"atrim", "strt", "end", {Box(1, 1024, 10, 10), Box(1, 1024, 10, 101)}, false,
         "{name} = {1:####}: {2:####}"},
        {"chorus", "In/Dly", "Out/dcy", {Box(0, 1, 0.1, 0.4), Box(0, 1, 0.1, 0.3), Box(0, 50000, 100, 1000), Box(0, 50000, 1000, 1000)}, false,
         "{name} = {1:#.#}:{2:#.#}:{3}:{4}:1.0:1.0"},
        {"equalizer", "frq/Typ", "wid/Hz", {Box(1, 70000, 100, 1000), Box(0, 3, 1, 1), Box(0, 50000, 100, 200), Box(-10, 50, 1, 10)}, false,
         "{name}=f={1:#####}:width_type={2~h,q,o,s}:w={3}:g={4}"},
        {"volume", "Vol", {}, {Box(0.1, 4, 0.1, 1)}, false, "{name}= {1:#.#}"},
    };
    // clang-format on
    return rules;
}

// A linear search by prefix, so order matters: a name that begins another name must come after it,
// or the longer one is never reached. "eq=contrast = 1.5" finds the eq=contrast row, and a bare
// "eq" finds none. Blanks are not removed here, unlike in ReadTemplate, so "eq = contrast" is not
// found. The result points into `rules` and is valid only as long as that vector; the two tables
// live until the program ends.
const TEditorRule* FindRule(const std::vector<TEditorRule>& rules, const QString& entry)
{
    for (const TEditorRule& r : rules)
        if (entry.startsWith(r.Name, Qt::CaseSensitive))
            return &r;
    return nullptr;
}

namespace {

struct Token {
    // True for a field, false for a literal run.
    bool Field;
    QString Text;
};

// Literal runs and fields; a field's text is what lies inside its braces.
std::vector<Token> Tokens(const QString& text)
{
    std::vector<Token> out;
    QString literal;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('{')) {
            literal += text[i];
            continue;
        }
        // Counting the depth keeps a field that holds fields in one piece:
        // "{last@cycle={1},dupthresh={2}}" becomes a single token, whose inner braces are handled
        // later when its alternative is expanded or read.
        int depth = 0, j = i;
        for (; j < text.size(); ++j) {
            if (text[j] == QLatin1Char('{'))
                ++depth;
            else if (text[j] == QLatin1Char('}') && --depth == 0)
                break;
        }
        if (!literal.isEmpty())
            out.push_back({false, literal});
        literal.clear();
        out.push_back({true, text.mid(i + 1, j - i - 1)});
        // Leaves i on the closing brace; the loop's own increment then steps past it.
        i = j;
    }
    if (!literal.isEmpty())
        out.push_back({false, literal});
    return out;
}

// `text` split at `sep` outside braces.
QStringList SplitTop(const QString& text, QChar sep)
{
    // The result has at least one part, as the last one is added even when empty. Empty parts in
    // between are kept as well, because the position of a part is its meaning: for '@' and '~' it
    // is the value of the box.
    QStringList parts;
    QString part;
    int depth = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}'))
            --depth;
        if (c == sep && depth == 0) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    return parts;
}

// A field of a box: its number (0..3), the kind of field ('\0' general form,
// ':', '?', '@', '~') and the text after the kind.
struct BoxField {
    int Box = -1;
    QChar Kind;
    QString Rest;
};

// "3?1:out:in" gives box 2, kind '?' and rest "1:out:in"; a lone "3" leaves the kind null, which
// selects the general number form. Only the first character is checked against 1 to 4, which keeps
// the index inside the arrays of four.
std::optional<BoxField> ParseBoxField(const QString& field)
{
    if (field.isEmpty() || field[0] < QLatin1Char('1') || field[0] > QLatin1Char('4'))
        return std::nullopt;
    BoxField b;
    b.Box = field[0].unicode() - '1';
    if (field.size() > 1) {
        b.Kind = field[1];
        b.Rest = field.mid(2);
    }
    return b;
}

// Walks the tokens from left to right, copying literals with their blanks and replacing fields by
// text. A field it does not recognise writes nothing, whereas ReadField rejects an entry for the
// same field.
QString Expand(const QString& text, const TEditorRule& rule, const TTemplateValues& v)
{
    QString out;
    for (const Token& t : Tokens(text)) {
        if (!t.Field) {
            out += t.Text;
            continue;
        }
        if (t.Text == QLatin1String("name")) {
            out += rule.Name;
        } else if (t.Text == QLatin1String("colour")) {
            out += v.Colour.trimmed();
        } else if (t.Text.startsWith(QLatin1String("last@"))) {
            const QStringList alts = SplitTop(t.Text.mid(5), QLatin1Char(','));
            // With no box changed yet (-1) nothing is written. The chosen alternative is expanded
            // with the same values, so its own {n} fields see the same boxes.
            if (v.LastChanged >= 0 && v.LastChanged < alts.size())
                out += Expand(alts[v.LastChanged], rule, v);
        } else if (const std::optional<BoxField> b = ParseBoxField(t.Text)) {
            // An unset box counts as 0. The narrowing to float selects the single-precision
            // FormatG and makes the comparison under '?' work, since there the template's number
            // is read as a float too.
            const float value = static_cast<float>(v.Boxes[b->Box].value_or(0));
            if (b->Kind.isNull()) {
                out += FormatG(value);
            } else if (b->Kind == QLatin1Char(':')) {
                // The temporary byte array lives until the end of this statement, long enough for
                // the call that reads its characters.
                out += FormatPicture(value, b->Rest.toLatin1().constData());
            } else if (b->Kind == QLatin1Char('?')) {
                const QStringList parts = SplitTop(b->Rest, QLatin1Char(':'));
                if (parts.size() == 3)
                    out += value == parts[0].toFloat() ? parts[1] : parts[2];
            } else if (b->Kind == QLatin1Char('@')) {
                const QStringList alts = SplitTop(b->Rest, QLatin1Char(','));
                // Compares exactly, without rounding: for "hard,medium,soft" a value of 1 writes
                // "medium" and 1.5 writes nothing.
                for (int i = 0; i < alts.size(); ++i)
                    if (value == static_cast<float>(i))
                        out += alts[i];
            } else if (b->Kind == QLatin1Char('~')) {
                const QStringList alts = SplitTop(b->Rest, QLatin1Char(','));
                // Here the value is rounded first: for "h,q,o,s" 1.5 becomes 2 and writes "o",
                // while 7 lies outside the list and falls back to "h".
                const double i = RoundHalfEven(value);
                out += i >= 0 && i < alts.size() ? alts[static_cast<int>(i)] : alts.value(0);
            }
        }
    }
    return out;
}

QString NoBlanks(QString s)
{
    s.remove(QLatin1Char(' '));
    return s;
}

// Declared ahead because Read and ReadField call each other: a "last@" field reads its
// alternatives as templates.
bool ReadField(const QString& field, const QString& text, const TEditorRule& rule, TTemplateValues& v);

// Reads `entry` (without blanks) against `tmpl`, filling `v`; false when it does not fit.
bool Read(const QString& tmpl, const QString& entry, const TEditorRule& rule, TTemplateValues& v)
{
    std::vector<Token> tokens = Tokens(tmpl);
    int pos = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].Field) {
            const QString lit = NoBlanks(tokens[i].Text);
            // mid returns a shorter string near the end of the entry, so an entry that is cut off
            // fails this comparison without a separate length check.
            if (entry.mid(pos, lit.size()) != lit)
                return false;
            pos += lit.size();
            continue;
        }
        // A field takes the rest of the entry unless a literal with more than blanks follows; then
        // it stops at that literal's first occurrence. Two fields side by side therefore cannot be
        // told apart: the first would take everything.
        int end = entry.size();
        if (i + 1 < tokens.size() && !tokens[i + 1].Field) {
            const QString next = NoBlanks(tokens[i + 1].Text);
            if (!next.isEmpty()) {
                end = entry.indexOf(next, pos);
                if (end < 0)
                    return false;
            }
        }
        if (!ReadField(tokens[i].Text, entry.mid(pos, end - pos), rule, v))
            return false;
        pos = end;
    }
    // Text left over after the last token means that the entry has another form.
    return pos == entry.size();
}

// Takes the text cut out for one field and stores what it says in `v`; false makes the whole
// reading fail.
bool ReadField(const QString& field, const QString& text, const TEditorRule& rule, TTemplateValues& v)
{
    if (field == QLatin1String("name"))
        return text == NoBlanks(rule.Name);
    if (field == QLatin1String("colour")) {
        v.Colour = text;
        return true;
    }
    if (field.startsWith(QLatin1String("last@"))) {
        const QStringList alts = SplitTop(field.mid(5), QLatin1Char(','));
        for (int i = 0; i < alts.size(); ++i) {
            // Each alternative is tried on a copy, so values stored by one that fails halfway do
            // not leak into the next. "dupthresh=3" fails on "cycle={1}", then fits the second
            // alternative, setting box 2 to 3 and LastChanged to 1.
            TTemplateValues tried = v;
            if (Read(alts[i], text, rule, tried)) {
                v = tried;
                v.LastChanged = i;
                return true;
            }
        }
        // No text is what Expand writes while no box has changed, so it fits and leaves
        // LastChanged as it was.
        return text.isEmpty();
    }
    const std::optional<BoxField> b = ParseBoxField(field);
    if (!b)
        return false;
    std::optional<double>& box = v.Boxes[b->Box];
    if (b->Kind.isNull() || b->Kind == QLatin1Char(':')) {
        if (text.isEmpty()) {  // a value that rounds to zero writes no digits
            box = 0;
            return true;
        }
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return false;
        box = d;
        return true;
    }
    if (b->Kind == QLatin1Char('?')) {
        const QStringList parts = SplitTop(b->Rest, QLatin1Char(':'));
        if (parts.size() != 3)
            return false;
        // Only the first side gives a definite value. For "{3?1:out:in}" the text "out" sets box 3
        // to 1, but "in" only shows that it is not 1: the box stays unset and Not gets the 1.
        if (text == parts[1])
            box = parts[0].toDouble();
        else if (text == parts[2])
            v.Not[b->Box] = parts[0].toDouble();
        return text == parts[1] || text == parts[2];
    }
    const QStringList alts = SplitTop(b->Rest, QLatin1Char(','));
    const int i = alts.indexOf(text);
    if (i >= 0)
        box = i;
    // Empty text fits '@' because Expand writes nothing for a value that is no index; the box then
    // stays unset. For '~' it does not fit unless the list has an empty alternative, as Expand
    // falls back to the first one there.
    return i >= 0 || (b->Kind == QLatin1Char('@') && text.isEmpty());
}

}  // namespace

// A rule without a template, such as stereo3d, gives an empty string.
QString ExpandTemplate(const TEditorRule& rule, const TTemplateValues& values)
{
    return Expand(rule.Template, rule, values);
}

std::optional<TTemplateValues> ReadTemplate(const TEditorRule& rule, const QString& entry)
{
    if (rule.Template.isEmpty())
        return std::nullopt;
    // The name is literal text here: it may hold the template's own separators ("eq=contrast").
    QString tmpl = rule.Template;
    // Left as a field, the name would end at the first "=" that follows: "eq=contrast=1" would be
    // cut to "eq" and compared with "eq=contrast", and the entry would be refused.
    tmpl.replace(QLatin1String("{name}"), rule.Name);
    TTemplateValues v;
    if (!Read(tmpl, NoBlanks(entry), rule, v))
        return std::nullopt;
    return v;
}

}  // namespace vantelo
