#pragma once
// appRandom: the program-wide random generator of the robot's media code
// (RTP start values, device ids and the like). Not for secrets.
//
// Thread: the UI loop only (the generator has no lock); any one thread
// while there is no UI loop (tests, benchmarks).
// Ownership: a static object of the program, seeded when it starts.

namespace Utils {
class Random;
} // namespace Utils

Utils::Random& appRandom();
