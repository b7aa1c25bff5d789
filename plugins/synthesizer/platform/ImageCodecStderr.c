/* libpng and libjpeg write their console messages to the C library's stderr. The plug-in links
   local copies of their static archives whose code reads that stream through this pointer instead:
   their code is not position-independent, and a pointer that stays inside the module is one it
   can reach. */

#include <stdio.h>

__attribute__ ((visibility ("hidden"))) FILE* lumivarex_image_codec_stderr;

__attribute__ ((constructor)) static void lumivarexPointImageCodecsAtStderr (void)
{
    lumivarex_image_codec_stderr = stderr;
}
