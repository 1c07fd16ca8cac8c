// The decoding helper shipped beside the programs: the pack's decoders only.
#include "DecoderHelper.h"

int main(int argc, char** argv) {
    return pictor::io::helper::HelperMain(argc, argv, pictor::io::helper::PackDecoders());
}
