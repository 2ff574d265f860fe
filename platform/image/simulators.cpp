// The request codes a machine image can answer, and who answers each.
#include "platform/image/simulators.h"

namespace platform {

const SimulatorEntry kSimulators[] = {
    {0x4507, SimulateRomService},       // /dev/vxlhealth/crom
    {0x45, SimulateHealthCommand},      // /dev/vxlhealth/cdt
    {0x51, SimulateEventLog},           // /dev/vxlhealth/cevt
    {0x28282929, SimulateIdaCommand},   // /dev/ida/c%dd%d
    {0xC054420B, SimulateCissPassthru}, // /dev/cciss/c%dd0
    {0xC0145A0B, SimulateFcCommand},    // SCSI disk nodes behind a Fibre Channel box
    {0x5387, SimulateScsiIdentifier},   // SCSI disk nodes
    {0, nullptr},
};

}  // namespace platform
