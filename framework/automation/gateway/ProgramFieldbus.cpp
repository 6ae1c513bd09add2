// The program's fieldbus manager and its gateway CPUs are made together, the hooks plugged in
// before anything can create a node or start the fieldbus.
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/gateway/GatewayCpus.h"

namespace zkf {

namespace {

struct ProgramFieldbus {
    ACC_FIELDBUS bus;
    GatewayCpus cpus{bus};  // destroyed first: the manager outlives its hooks
    ProgramFieldbus() { cpus.Install(); }
};

ProgramFieldbus& Program() {
    static ProgramFieldbus program;
    return program;
}

}  // namespace

ACC_FIELDBUS& TheFieldbus() {
    return Program().bus;
}

GatewayCpus& TheGatewayCpus() {
    return Program().cpus;
}

}  // namespace zkf
