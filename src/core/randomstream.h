#pragma once
// The one random stream of the process: the platform's 48-bit generator,
// seeded by set_randomseed and drawn by the link engine. Every network of the
// process shares it, and two networks may be stepped on two threads at once,
// so each draw and each seeding holds one lock: the generator's state is never
// raced. Draws then interleave in whatever order the threads take, so only
// networks stepped one after the other in one thread are reproducible; the
// sequence one network draws alone is drand48's, unchanged.

// Seeds the stream (srand48).
void seedRandom(long seed);

// The next uniform number in [0, 1) (drand48).
double drawRandom();

// Holds the stream for a run of draws, so that a link drawing one number per
// flow takes the lock once, not once a flow.
class RandomRun {
public:
    RandomRun();
    ~RandomRun();
    RandomRun(const RandomRun&) = delete;
    RandomRun& operator=(const RandomRun&) = delete;
    double draw();  // drand48
};
