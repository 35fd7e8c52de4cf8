#include "synth/wave_bank.h"

namespace zirpel {

const int8_t* sharedWaveBank() {
    // Static storage: the bank costs no allocation, so taking it cannot fail. The
    // initialisation of a local static runs once, and other threads wait for it to finish.
    static int8_t bank[kWaveBankBytes];
    static const bool built = (buildWaveBank(bank), true);
    static_cast<void>(built);
    return bank;
}

}  // namespace zirpel
