// The light decoding helper shipped beside the programs: the readers that need no large library,
// for the files users open most (JPEG, PNG, TIFF, PSD, ...).
#include "DecoderHelper.h"

int main(int argc, char** argv) {
    return pictor::io::helper::HelperMain(argc, argv, pictor::io::helper::LightDecoders());
}
