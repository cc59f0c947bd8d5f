// ThreadSanitizer cannot see the atomics inside the uninstrumented FFmpeg and
// SDL libraries (frame-threaded decoders, buffer reference counts), so it
// reports their hand-offs as races. Reports whose stacks run through those
// libraries are suppressed; races in our own code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libavformat.so\n"
           "called_from_lib:libavfilter.so\n"
           "called_from_lib:libswscale.so\n"
           "called_from_lib:libswresample.so\n"
           "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavfilter.so\n"
           "race:libswscale.so\n";
}
