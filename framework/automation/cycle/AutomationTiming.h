#pragma once
// Every wait of the automation stack in one place. The defaults are the machine's values;
// tests shorten them so that nothing in a test sleeps for real.
#include <cstdint>

namespace zkf {

struct AutomationTiming {
    // Automation cycle.
    int32_t beforeLoopMs = 500;
    int32_t firstWindowMs = 10000;
    int32_t windowMs = 1000;
    int32_t loopExitMs = 100;
    // Fieldbus start after a stop.
    int32_t restartGapMs = 3000;
    int32_t restartPollMs = 100;
    // Gateway CPUs (used by the gateway start-up and protocol).
    int32_t connectWindowMs = 40000;
    int32_t passGapMs = 1000;
    int32_t afterResetMs = 15000;
    int32_t beforeScanMs = 3000;
    int32_t statusPollMs = 500;
    int32_t afterInitialTxPdoMs = 250;
    int32_t commandTimeoutMs = 5000;
    int32_t watchdogPeriodMs = 250;
    int32_t dataTimeoutMs = 750;
    int32_t watchdogDelayMs = 500;
    int32_t firmwareReceiveMs = 15000;
    int32_t addressProbeCount = 5;
    int32_t addressProbeMs = 500;
    int32_t beforeNodeUpdateMs = 15000;
    int32_t afterUpdateMs = 10000;
};

}  // namespace zkf
