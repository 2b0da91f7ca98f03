#pragma once
// Carrying a link's aggregate results back to its flows (variability and
// loss), and the sampling helpers that turn one uniform number into a draw.
// Every function is pure: random numbers come in as arguments.

// Standard normal quantile: x with Phi(x) = p; -34 for p = 0 and 34 for p = 1.
long double inverseNormalCdf(long double p);

// Number of successes of n trials with success probability p, drawn from
// the single uniform number u in [0, 1). Always in [0, n] for n >= 0.
int binomial(int n, double p, double u);

// One uniform number and its normal quantile, computed on first use: a
// caller drawing several counts from the same u pays for the quantile once.
struct UniformDraw {
    double u;
    bool quantileKnown = false;
    long double quantile = 0;
    long double normalQuantile() {
        if (!quantileKnown) {
            quantile = inverseNormalCdf(u);
            quantileKnown = true;
        }
        return quantile;
    }
};

// binomial(n, p, draw.u), with the quantile kept in draw.
int binomial(int n, double p, UniformDraw& draw);

// Variability values of one flow's departing traffic. lambdai, ci: the
// flow's arrival rate and cvsq; senti: its departing bytes; lambda: the
// link's total arrival rate; S: sum of rate * cvsq over the link's flows;
// sentTotal: departing bytes of all flows. Always writes cvsq; writes cvsq2
// only when the server was hardly ever idle (pempty < 0.03).
void flowSplit(double lambdai, double ci, double senti, double lambda, double S,
               double sentTotal, double depscv, double pempty, double& cvsq, double& cvsq2);

// Bytes of one flow lost when the link loses linkLoss of its linkBytes in a
// step; packet by packet for few expected losses, else by a normal draw.
double getFlowLoss(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u);
double sampleLossNormal(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u);
double sampleLossPackets(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u);
