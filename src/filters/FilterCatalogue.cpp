/*
 * Holds the fixed texts the filter editor offers: ready-made FFmpeg filters for video and audio,
 * colour names and the 3D layouts. Each list is built on the first call and returned by reference
 * afterwards, so callers share one copy and must not expect to change it. Filter rows are complete
 * expressions, while 3D rows are a code followed by a description, from which LayoutCode() takes
 * the code. Input and output layouts begin with the same shared rows.
 */
#include "FilterCatalogue.h"

namespace vantelo {

// A row is a filter name, then "=" and options parted by colons; a bare name such as "deshake"
// runs with its defaults. Options may go by position: "fade=in:1:45" fades in from frame 1 over 45
// frames. A comma starts another filter, so the one inside zoompan's min() must stay within the
// single quotes. Its x and y keep the zoom centred: at zoom 1.5 and a width of 1200, x is 600 -
// 400 = 200, the left edge of a window 800 wide.
const QStringList& VideoCatalogue()
{
    static const QStringList rows = [] {
        QStringList r{
            "atadenoise = 0a",
            "boxblur=luma_radius=2:luma_power=1",
            "colorbalance=rs=.3",
            "colorlevels=rimin=0.039:gimin=0.039:bimin=0.039:rimax=0.96:gimax=0.96:bimax=0.96",
            "colormatrix=bt601:smpte240m",
            "crop=w=100:h=100:x=12:y=34",
            "curves=blue='0.5/0.58'",
            "curves=r='0/0.11 .42/.51 1/0.95':g='0.50/0.48':b='0/0.22 .49/.44 1/0.8'",
            "decimate=cycle=5",
            "delogo=x=1:y=1:w=10:h=27",
            "deshake",
            "drawbox=x=10:y=10:w=100:h=100:color=pink@0.5:t=fill",
            "drawgrid=w=iw/6:h=ih/8:t=2:color=white@0.5",
            "edgedetect=low=0.1:high=0.4",
            "elbg=l=128:n=10",
            "eq=brightness=2",
            "eq=contrast=2",
            "eq=saturation=2",
            "erosion=10",
            "fade=in:1:45",
            "format=pix_fmts=yuv420p",
            "fps=fps=25",
            "gradfun=3.5:8",
            "histeq=strength=0.5:intensity=0.5",
            "hqdn3d=luma_spatial=4.0:chroma_spatial=4.0:luma_tmp=6.0:chroma_tmp=4.0",
            "hue",
            "kerndeint=thresh=10:map=1:order=0:sharp=0:twoway=0",
            "lenscorrection",
            "lutyuv=u=128:v=128",
            "negate",
            "noformat=pix_fmts=yuv420p,vflip",
            "noise=alls=20:allf=t+u",
            "null",
            "owdenoise= depth=10:ls=10:cs=10",
            "pad=width=640:height=480:x=0:y=0:color=blue",
            "pp7=qp=50:mode=medium",
            "rotate=PI/6",
            "scale=w=200:h=100",
            "setdar=dar=2.77777",
            "stereo3d=sbsl:aybd",
            "super2xsai",
            "thumbnail=50",
            "tile=3x2:nb_frames=5:padding=7:margin=2",
            "transpose=dir=1:passthrough=portrait",
            "unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=2.5",
            "vflip",
            "vignette=PI/4",
            "zoompan=z='min(zoom+0.0015,1.5)':d=700:x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)'",
        };
        return r;
    }();
    return rows;
}

// Here "|" parts the items of one option: "adelay=1500|500" delays the first channel by 1500 ms
// and the second by 500 ms. In compand's points each item is an input/output pair in dB, so
// "0/-6.8" brings a 0 dB input out at -6.8 dB. Several rows share the name compand, so only the
// whole text tells them apart. "atrim=60:120" keeps the minute between seconds 60 and 120.
const QStringList& AudioCatalogue()
{
    static const QStringList rows{
        "adelay=1500|500",
        "aecho=0.8:0.88:60:0.4",
        "afade=t=in:ss=0:d=45",
        "aformat=sample_fmts=u8|s16:channel_layouts=stereo",
        "apad=pad_len=1024",
        "aresample=async=1000",
        "asetnsamples=n=1234:p=0",
        "atempo=0.8",
        "atrim=60:120",
        "chorus=0.7:0.9:55:0.4:0.25:2",
        "compand=.3|.3:1|1:-90/-60|-60/-40|-40/-30|-20/-20:6:0:-90:0.2",
        "compand=0|0:1|1:-90/-900|-70/-70|-30/-9|0/-3:6:0:0:0",
        "compand=points=-80/-80|-12/-12|0/-6.8|20/1.9",
        "compand=points=-80/-80|-18/-18|0/-9.8|20/0.7",
        "compand=attacks=0:points=-80/-80|-6/-6|20/-6",
        "compand=attacks=0:points=-80/-80|-12.4/-12.4|-6/-8|0/-6.8|20/-2.8",
        "equalizer=f=1000:width_type=h:width=200:g=-10",
        "pan=stereo|c1=c1",
        "silencedetect=n=-50dB:d=5",
        "volume=volume=0.5",
    };
    return rows;
}

// These are colour names FFmpeg knows, so a row can be used unchanged as the value of a colour
// option. "lime" is the full green there, and "green" is a darker one.
const QStringList& ColourList()
{
    static const QStringList rows{"red",   "orange", "yellow", "green", "aqua", "blue",  "magenta", "violet",
                                  "white", "gray",   "black",  "pink",  "lime", "brown", "navy"};
    return rows;
}

namespace {
// The twelve layouts offered on both sides of a 3D conversion. The code must stay first and free
// of dashes, because LayoutCode() cuts at the first dash; dashes in the description, as in
// "above-below", do no harm.
const QStringList& SharedLayouts()
{
    static const QStringList rows{
        "sbsl - side by side parallel (left eye left, right eye right)",
        "sbsr - side by side crosseye (right eye left, left eye right)",
        "sbs2l - side by side parallel with half width resolution (left eye left, right eye right)",
        "sbs2r - side by side crosseye with half width resolution (right eye left, left eye right)",
        "abl - above-below (left eye above, right eye below)",
        "abr - above-below (right eye above, left eye below)",
        "ab2l - above-below with half height resolution (left eye above, right eye below)",
        "ab2r - above-below with half height resolution (right eye above, left eye below)",
        "al - alternating frames (left eye first, right eye second)",
        "ar - alternating frames (right eye first, left eye second)",
        "irl - interleaved rows (left eye has top row, right eye starts on next row)",
        "irr - interleaved rows (right eye has top row, left eye starts on next row)",
    };
    return rows;
}
}  // namespace

const QStringList& InputLayouts3D()
{
    // The sum is a new list, so the shared rows stay as they are. They fill rows 0 to 11 in both
    // lists, but after that the positions differ: "icl" is row 12 here and row 30 among the
    // outputs. A layout should therefore be matched by its code, not by its row.
    static const QStringList rows = SharedLayouts() + QStringList{
        "icl - interleaved columns, left eye first",
        "icr - interleaved columns, right eye first",
    };
    return rows;
}

const QStringList& OutputLayouts3D()
{
    // Anaglyph, mono and checkerboard rows are offered for output only. The rows for arcd, agmd
    // and aybd are each written as two literals that the language joins into one; a comma between
    // them would add a row that does not start with a code, and the space before the break keeps
    // the words apart.
    static const QStringList rows = SharedLayouts() + QStringList{
        "arbg - anaglyph red/blue gray (red filter on left eye, blue filter on right eye)",
        "argg - anaglyph red/green gray (red filter on left eye, green filter on right eye)",
        "arcg - anaglyph red/cyan gray (red filter on left eye, cyan filter on right eye)",
        "arch - anaglyph red/cyan half colored (red filter on left eye, cyan filter on right eye)",
        "arcc - anaglyph red/cyan color (red filter on left eye, cyan filter on right eye)",
        "arcd - anaglyph red/cyan color optimized with the least squares projection of dubois (red filter on left "
        "eye, cyan filter on right eye)",
        "agmg - anaglyph green/magenta gray (green filter on left eye, magenta filter on right eye)",
        "agmh - anaglyph green/magenta half colored (green filter on left eye, magenta filter on right eye)",
        "agmc - anaglyph green/magenta colored (green filter on left eye, magenta filter on right eye)",
        "agmd - anaglyph green/magenta color optimized with the least squares projection of dubois (green filter "
        "on left eye, magenta filter on right eye)",
        "aybg - anaglyph yellow/blue gray (yellow filter on left eye, blue filter on right eye)",
        "aybh - anaglyph yellow/blue half colored (yellow filter on left eye, blue filter on right eye)",
        "aybc - anaglyph yellow/blue colored (yellow filter on left eye, blue filter on right eye)",
        "aybd - anaglyph yellow/blue color optimized with the least squares projection of dubois (yellow filter "
        "on left eye, blue filter on right eye)",
        "ml - mono output (left eye only)",
        "mr - mono output (right eye only)",
        "chl - checkerboard, left eye first",
        "chr - checkerboard, right eye first",
        "icl - interleaved columns, left eye first",
        "icr - interleaved columns, right eye first",
    };
    return rows;
}

// Gives the part of a 3D row that stands before its description. In "abl - above-below (left eye
// above, right eye below)" the first dash is at index 4, so left(4) is "abl " and trimming leaves
// "abl". A text without a dash is returned whole but trimmed, so a bare code passes through, and
// an empty row gives an empty text.
QString LayoutCode(const QString& row)
{
    const int dash = row.indexOf(QLatin1Char('-'));
    return (dash < 0 ? row : row.left(dash)).trimmed();
}

}  // namespace vantelo
