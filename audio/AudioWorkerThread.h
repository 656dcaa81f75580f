#pragma once

#include "evidence/EvidenceWorkerThread.h"

// The room-audio jobs' worker is the evidence jobs' worker.
using AudioWorkerThread = EvidenceWorkerThread;
