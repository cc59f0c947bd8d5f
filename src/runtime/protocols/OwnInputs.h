// The program's own inputs, reachable wherever the converter and the player
// open an input (runtime/InputRegistry.h):
//
//   "stream:<n>[.ext]"  or "vantelo-input:stream/<n>"  a stream object of TAVStreamTable
//   "buffer:<url>"                                      <url> read in whole requested blocks
//   "download:<url>"                                    <url> read through while saved to a file
//   "air:<n>"           or "vantelo-input:air/<n>"     ALAC packets of TAVAirContexts entry <n>
//
// These names resolve only for the input the program opens itself; a
// demuxer's nested opens never reach them.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avio.h>
struct AVDictionary;
}

namespace vantelo {

// Registers "stream", "buffer", "download" and "air" with the global input
// registry (once; later calls do nothing).
void RegisterOwnInputs();

// The option of a "download:" open naming the file the bytes are saved to.
extern const char* const kDownloadFileOption;  // "download_file"

// The download file used when an open names none (empty: read through
// without saving; the default).
std::string DownloadFileName();
void SetDownloadFileName(const std::string& path);

// Opens an inner URL for reading with the caller's interrupt callback and a
// copy of its options (the library's protocols only, never the program's own
// names). Throws EAVError with the library's error.
AVIOContext* OpenInnerUrl(const std::string& url, const AVIOInterruptCB& interrupt, AVDictionary** options);

}  // namespace vantelo
