// Formats one volume as the drive page does and prints the outcome, so that a test can run the
// format as an ordinary user: "formatted", or "failed" and the failure text.

#include "Fat32Formatter.h"
#include "FormatFailure.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    if (FormatVolumeFat32(argv[1], 0)) {
        std::printf("formatted\n");
        return 0;
    }
    std::printf("failed\n%s", FormatFailureText);
    return 1;
}
