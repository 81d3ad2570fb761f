// fbsnap: writes a PNG of what a simulated board shows.
//
//   fbsnap BOARD OUTPUT.png
//
// BOARD is the board's name in the machine file; the board is found under
// $VANTOR_SIM_ROOT, so it can be running in another process.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "png_writer.h"
#include "snapshot.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fbsnap BOARD OUTPUT.png\n");
        return 2;
    }
    SimBoardView board;
    if (simBoardOpen(argv[1], &board) != 0) {
        fprintf(stderr, "fbsnap: no board \"%s\" under VANTOR_SIM_ROOT\n", argv[1]);
        return 1;
    }
    Snapshot shot;
    std::string why;
    bool ok = snapshotBoard(board, &shot, &why);
    simBoardClose(&board);
    if (!ok) {
        fprintf(stderr, "fbsnap: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    if (!pngWriteRgb(argv[2], shot.rgb.data(), shot.width, shot.height)) {
        fprintf(stderr, "fbsnap: cannot write %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
