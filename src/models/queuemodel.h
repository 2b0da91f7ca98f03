#pragma once
// Transient diffusion model of a link's fluid buffer over one step, with an
// instantaneous-return lower boundary at 0 and a mirrored one at the buffer
// size, inverted from its Laplace transforms with 16 Gaver-Stehfest terms.
// Levels are in bytes, times in seconds, rates in bytes per second.

#include <array>
#include <cmath>
#include <cstddef>

// Fills the process-wide inversion weights; later calls return at once.
void initStehfestTable();

// Inversion weight V_k, k = 1..16 (the table must be filled).
long double stehfestWeight(int k);

// Number of inversion terms.
inline constexpr int kStehfestTerms = 16;

// Raw Gaver-Stehfest inversion of the transform L (callable on a long double
// s > 0) at time t > 0. Probabilities are clamped by clampProbability.
template <class Transform>
long double stehfestInvert(const Transform& L, long double t) {
    const long double a = logl(2.0L) / t;
    long double sum = 0.0L;
    for (int k = 1; k <= kStehfestTerms; ++k) {
        sum += stehfestWeight(k) * L(k * a);
    }
    return a * sum;
}

// Into [0, 1]; a NaN becomes 1 (fmin returns its non-NaN argument).
inline long double clampProbability(long double p) { return fmaxl(fminl(p, 1.0L), 0.0L); }

// Work counter of the quantile search, for callers that want to see it.
struct QuantileStats {
    int evaluations = 0;   // distribution-function evaluations F(c)
};

// Probability that the content is 0 at time t (return rate r out of 0).
long double getEmptyProbability(long double t, long double V, long double D, long double r,
                                long double x0);

// Probability that the content lies in (0, c] at time t.
long double getLevelProbability(long double t, long double c, long double V, long double D,
                                long double r, long double x0);

// An empty probability already computed, with its arguments: a later call
// with exactly the same arguments takes it instead of inverting again.
struct KnownEmpty {
    long double t, V, D, r, x0;
    long double p;
    bool matches(long double t2, long double V2, long double D2, long double r2,
                 long double x02) const {
        return t == t2 && V == V2 && D == D2 && r == r2 && x0 == x02;
    }
};

// Level at which the distribution function, normalised to the mass up to B,
// reaches u. Counts its evaluations into *stats when given.
long double findQueueQuantile(long double t, long double u, long double V, long double D,
                              long double r, long double x0, long double B,
                              QuantileStats* stats = nullptr, const KnownEmpty* known = nullptr);

// Content at time t drawn by inversion of u, in [0, B].
long double sampleQueueContent(long double t, long double lambda, long double ca2, long double mu,
                               long double cs2, long double x0, long double B, long double u,
                               QuantileStats* stats = nullptr, const KnownEmpty* known = nullptr);

// Squared coefficient of variation of the departures in a step.
double getDepartureCvsq(double dt, double lambda, double ca2, double mu, double cs2,
                        double pempty, double x0);

// Makes drawn content, loss and service consistent with each other and with
// what the server can do in dt; x0 + A = content + served + drop throughout.
void reconcileLinkStep(double dt, double mu, double cs2, double x0, double B, double A,
                       double pfull, double& content, double& served, double& drop);

// One step of the link's queue: new content (pass the address of the
// link's buffer content), bytes to drop and to serve, departure cvsq, and the
// probability that the queue is empty at the end of the step.
void linkStep(double dt, double A, double ca2, double mu, double cs2, double B, double x0,
              long double u, double& content, double& drop, double& served,
              double& depscv, double& pempty);

// linkStep in two parts, so that links stepped at once can do the costly
// part before their draws are known: the part without the uniform number
// (rates and both empty-probability inversions), then the part with it
// (sampling and reconciliation). linkStep is the two in a row.
struct QueuePlan {
    double dt, A, ca2, mu, cs2, B, x0;
    long double lambda;  // arrival rate, in the precision the model uses
    KnownEmpty empty;    // the empty probability at the end of the step
    double pfull;        // the full probability at the middle of the step
};

// Recent results of getEmptyProbability by their exact arguments. The
// function is pure, and links that take the same whole packets into an empty
// buffer ask it the same over and over: in a dumbbell of 100 flows more than
// half the calls repeat one of the last few hundred. A table indexed by the
// arguments' hash, one entry a place; for one thread at a time.
class EmptyMemo {
public:
    long double get(long double t, long double V, long double D, long double r, long double x0);

private:
    static constexpr std::size_t PLACES = 1024;
    struct Entry {
        long double key[5];
        long double p;
        bool used;
    };
    std::array<Entry, PLACES> entries{};
};

// memo, when given, answers the empty probabilities it holds.
QueuePlan planLinkStep(double dt, double A, double ca2, double mu, double cs2, double B,
                       double x0, EmptyMemo* memo = nullptr);

void finishLinkStep(const QueuePlan& plan, long double u, double& content, double& drop,
                    double& served, double& depscv, double& pempty);
