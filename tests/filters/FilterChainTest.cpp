// The filter strings: the documented forms for plain paths and texts, and
// for any other text, what FFmpeg's parsers hand to the filter is exactly the
// text given (read back from a parsed graph).
#include "filters/FilterChain.h"
#include "filters/FilterText.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

// GoogleTest finds this overload by argument-dependent lookup. QString belongs to the global
// namespace, so the function has to stand there too and not inside vantelo.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vantelo {
namespace {

const QString kFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

TEST(FilterChain, TitleEntryForms)
{
    // The colour goes in as alpha, red, green, blue and comes out with alpha last: 0xFFFF0000 is
    // opaque red and becomes 0xFF0000FF. The quotes round the path are escaped once, so the graph
    // parser hands them on to the option parser, while the quotes round the text are used up by
    // the graph parser itself.
    EXPECT_EQ(TitleEntry("/f/arial.ttf", "Test", 100, 100, 32, 0xFFFF0000),
              "drawtext=fontfile=\\'/f/arial.ttf\\':text='Test':x=100:y=100:fontsize=32:fontcolor=0xFF0000FF:"
              "boxcolor=0x00000000");
    EXPECT_EQ(TitleEntry("/f/a.ttf", "Hello World", 1, 2, 3, 0xFFFFFFFF),
              "drawtext=fontfile=\\'/f/a.ttf\\':text='Hello World':x=1:y=2:fontsize=3:fontcolor=0xFFFFFFFF:"
              "boxcolor=0x00000000");
    // White reads the same in either byte order, so blue checks the order from the other end:
    // 0xFF0000FF must become 0x0000FFFF.
    EXPECT_TRUE(TitleEntry("/f/a.ttf", "x", 1, 2, 3, 0xFF0000FF).contains(":fontcolor=0x0000FFFF:"));
}

TEST(FilterChain, VideoChainJoinsEntriesThenTitle)
{
    TLogoSettings logo;
    TTitleSettings title;
    // With the default settings neither the logo nor the title adds anything, so an empty chain
    // stays an empty string.
    EXPECT_EQ(BuildVideoFilterChain({}, logo, title, QDir::tempPath()).Filters, "");
    EXPECT_EQ(BuildVideoFilterChain({"negate", "vflip"}, logo, title, QDir::tempPath()).Filters, "negate,vflip");
    title.On = true;
    title.FontFile = "/f/a.ttf";
    // A text of nothing but spaces and line breaks counts as no title, even with the title
    // switched on.
    title.Text = "  \r\n  ";
    EXPECT_EQ(BuildVideoFilterChain({"negate"}, logo, title, QDir::tempPath()).Filters, "negate");
    title.Text = "Hi";
    // The title comes after the chain's own entries. Position 100,100, size 36 and opaque black
    // are the defaults of TTitleSettings, since only the font and the text were set here.
    EXPECT_EQ(BuildVideoFilterChain({"negate"}, logo, title, QDir::tempPath()).Filters,
              "negate,drawtext=fontfile=\\'/f/a.ttf\\':text='Hi':x=100:y=100:fontsize=36:fontcolor=0x000000FF:"
              "boxcolor=0x00000000");
    // A logo that names no file is left out.
    logo.On = true;
    logo.Path = "/no/such/logo.png";
    // The title still has its text, so switching it off leaves the logo as the one thing that
    // could change the result.
    title.On = false;
    EXPECT_EQ(BuildVideoFilterChain({"negate"}, logo, title, QDir::tempPath()).Filters, "negate");
    EXPECT_EQ(BuildAudioFilterChain({"volume=volume=0.5", "atempo=0.8"}), "volume=volume=0.5,atempo=0.8");
    // A relative font name is joined to the folder, and an absolute one is returned as it is,
    // whatever the folder.
    EXPECT_EQ(ResolveFontPath("/usr/share/fonts/truetype", "dejavu/DejaVuSans.ttf"),
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(ResolveFontPath("/usr/share/fonts/truetype", "/opt/x.otf"), "/opt/x.otf");
}

TEST(FilterChain, LogoEntryAloneAndAfterEntries)
{
    // Overlay takes the picture as its first input and the logo as its second. Without other
    // entries the picture comes straight from [in].
    EXPECT_EQ(LogoEntry("/w/Temp/logo.png4821.jpg", 25, 25),
              "movie=\\'/w/Temp/logo.png4821.jpg\\' [wm];[in][wm] overlay=25:25: [out]");
    EXPECT_EQ(JoinWithLogo({}, "/w/l.jpg", 1, 2), "movie=\\'/w/l.jpg\\' [wm];[in][wm] overlay=1:2: [out]");
    // With entries before it, [in] moves to the first of them and their result gets the label
    // [chain], which overlay then reads in place of [in].
    EXPECT_EQ(JoinWithLogo({"negate", "vflip"}, "/w/l.jpg", 1, 2),
              "[in]negate,vflip [chain];movie=\\'/w/l.jpg\\' [wm];[chain][wm] overlay=1:2: [out]");
}

TEST(FilterChain, LogoCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage opaque(640, 480, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    // The source name is full of characters that mean something to a filter string. The copy's own
    // name must hold none of them, which the pattern below checks.
    const QString named = dir.filePath("it's, [a]; b:c%d.png");
    ASSERT_TRUE(opaque.save(named, "PNG"));
    // The folder "temp" does not exist yet, so WriteLogoCopy has to create it. The 640x480 picture
    // becomes exactly 50x50: its proportions are not kept.
    const QString copy = WriteLogoCopy(named, 50, 50, dir.filePath("temp"));
    const QString name = QFileInfo(copy).fileName();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9._-]+$").match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".jpg"));
    EXPECT_EQ(QImage(copy).size(), QSize(50, 50));

    QImage clear(64, 64, QImage::Format_ARGB32);
    // An alpha of 100 makes the picture partly transparent. JPEG cannot store that, so this copy
    // has to be a PNG, where the opaque one became a JPEG.
    clear.fill(QColor(0, 0, 255, 100));
    const QString alpha = dir.filePath("alpha.png");
    ASSERT_TRUE(clear.save(alpha, "PNG"));
    const QString copy2 = WriteLogoCopy(alpha, 30, 20, dir.filePath("temp"));
    EXPECT_TRUE(copy2.endsWith(".png"));
    EXPECT_TRUE(QImage(copy2).hasAlphaChannel());
    // The same picture at the same size must still get a new file name, so a second call does not
    // overwrite the first copy.
    const QString copy3 = WriteLogoCopy(alpha, 30, 20, dir.filePath("temp"));
    EXPECT_NE(copy2, copy3);

    // A logo file that exists but holds no picture is an error, unlike a missing file, which is
    // left out without a word.
    QFile bad(dir.filePath("notapicture.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("this is text");
    bad.close();
    TLogoSettings logo;
    logo.On = true;
    logo.Path = bad.fileName();
    EXPECT_THROW(BuildVideoFilterChain({"negate"}, logo, {}, dir.filePath("temp")), TChainError);
}

// Parses `graph` between a 160x120 source and a sink and returns the value of
// option `option` of the first filter named `filter`.
std::string OptionAfterParsing(const QString& graphText, const char* filter, const char* option)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in",
                                 "video_size=160x120:pix_fmt=0:time_base=1/25:pixel_aspect=1/1", nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    // The names are seen from the filters that already exist: the source's open output feeds the
    // graph's [in], and the sink's open input takes its [out]. They are made with av_strdup
    // because avfilter_inout_free frees them.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // Parsing takes what it links out of both lists and changes the two pointers, so whatever is
    // left is freed through them afterwards, also on failure.
    const int ret = avfilter_graph_parse_ptr(graph, graphText.toStdString().c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    // A failure comes back as text, so the caller's comparison fails and prints the reason, such
    // as the error code.
    std::string value = "<parse failed " + std::to_string(ret) + ">";
    if (ret >= 0) {
        value = "<no filter>";
        for (unsigned i = 0; i < graph->nb_filters; ++i) {
            if (std::string(graph->filters[i]->filter->name) != filter)
                continue;
            uint8_t* v = nullptr;
            // The option belongs to the filter's private data, so it is read from priv. The string
            // is allocated by av_opt_get and must be freed once it is copied.
            if (av_opt_get(graph->filters[i]->priv, option, 0, &v) >= 0 && v) {
                value = reinterpret_cast<char*>(v);
                av_free(v);
            }
            break;
        }
    }
    avfilter_graph_free(&graph);
    return value;
}

TEST(FilterChain, PathsAndTextsStayData)
{
    // drawtext and movie open their files when the graph is parsed: real
    // files in a folder whose name needs every escape.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("dir with [brackets], 'quotes'; 50%");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString font = dir + "/f:o%nt.ttf";
    ASSERT_TRUE(QFile::copy(kFont, font));
    const QString texts[] = {
        "Test",
        "it's 50%: a, b; [c] \\ d",
        "  leading and trailing  ",
        "two\r\nlines",
        "'''",
        "a\\'b:c=d,e;f[g]h%{pts}",
    };
    for (const QString& text : texts) {
        const QString entry = TitleEntry(font, text, 1, 2, 3, 0);
        // drawtext expands sequences such as %{pts} itself, after parsing. The option must
        // therefore arrive with that one layer of escaping still in place, while the font path
        // below must arrive bare.
        EXPECT_EQ(OptionAfterParsing("negate," + entry, "drawtext", "text"),
                  EscapeDrawtextExpansion(text).toStdString())
            << entry.toStdString();
        EXPECT_EQ(OptionAfterParsing("negate," + entry, "drawtext", "fontfile"), font.toStdString());
    }
    QImage logo(8, 8, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    const QString path = dir + "/logo.png4821.jpg";
    ASSERT_TRUE(logo.save(path, "JPG"));
    EXPECT_EQ(OptionAfterParsing(JoinWithLogo({"negate"}, path, 3, 4), "movie", "filename"), path.toStdString());
    EXPECT_EQ(OptionAfterParsing(LogoEntry(path, 3, 4), "movie", "filename"), path.toStdString());
}

TEST(FilterChain, GraphCheck)
{
    EXPECT_EQ(CheckVideoFilters(TitleEntry(kFont, "Test", 1, 2, 3, 0), 160, 120), "");
    // An empty result means the filters were accepted. An empty filter string passes even with a
    // picture size of 0x0.
    EXPECT_EQ(CheckVideoFilters("", 0, 0), "");
    EXPECT_EQ(CheckVideoFilters("negate,vflip", 160, 120), "");
    // This is the text the editor writes when the contrast box rounds away to nothing, and FFmpeg
    // refuses it.
    EXPECT_NE(CheckVideoFilters("eq=contrast = ", 160, 120), "");
    EXPECT_NE(CheckVideoFilters("nosuchfilter", 160, 120), "");
    EXPECT_EQ(CheckAudioFilters("volume=volume=0.5"), "");
    EXPECT_NE(CheckAudioFilters("volume=volume=abc"), "");
    // The message names the filter, its arguments and the cause.
    const QString refused = CheckVideoFilters("negate,delogo=x=1:y=1:w=10:h=10:band=10", 160, 120);
    EXPECT_TRUE(refused.contains("filter 'delogo' with args 'x=1:y=1:w=10:h=10:band=10'")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("band")) << refused.toStdString();
    EXPECT_FALSE(refused.startsWith(" ")) << refused.toStdString();
}

TEST(FilterChain, FontListFromFontconfig)
{
    const QStringList fonts = FontFiles("/usr/share/fonts/truetype");
    ASSERT_FALSE(fonts.isEmpty());
    EXPECT_TRUE(fonts.contains("dejavu/DejaVuSans.ttf")) << fonts.join(", ").toStdString();
    // The listed names are relative to the folder, and each must resolve back to a file that
    // exists.
    for (const QString& f : fonts)
        EXPECT_TRUE(QFileInfo::exists(ResolveFontPath("/usr/share/fonts/truetype", f))) << f.toStdString();
}

TEST(FilterChain, FontFacesNameFamilyAndStyle)
{
    const std::vector<TFontFace> faces = FontFaces("/usr/share/fonts/truetype");
    QStringList files;
    const TFontFace* boldOblique = nullptr;
    for (const TFontFace& f : faces) {
        files << f.File;
        if (f.File == "dejavu/DejaVuSans-BoldOblique.ttf")
            boldOblique = &f;
    }
    // Both functions must list the same files in the same order.
    EXPECT_EQ(files, FontFiles("/usr/share/fonts/truetype"));
    ASSERT_NE(boldOblique, nullptr);
    EXPECT_EQ(boldOblique->Family, "DejaVu Sans");
    EXPECT_EQ(boldOblique->Style, "Bold Oblique");
    EXPECT_EQ(boldOblique->DisplayName(), QString::fromUtf8("DejaVu Sans \u2014 Bold Oblique"));
    // The look-alike files are told apart by their names.
    QStringList names;
    for (const TFontFace& f : faces)
        if (f.File.startsWith("dejavu/DejaVuSans"))
            names << f.DisplayName();
    // removeDuplicates returns how many names it took out, so 0 means that they all differ.
    EXPECT_EQ(names.removeDuplicates(), 0) << names.join(", ").toStdString();
    // Without a family or a style the file name is shown instead. The extra parentheses keep the
    // macro from splitting the braces at their commas.
    EXPECT_EQ((TFontFace{"x/a.ttf", "", ""}.DisplayName()), "x/a.ttf");
}

}  // namespace
}  // namespace vantelo
