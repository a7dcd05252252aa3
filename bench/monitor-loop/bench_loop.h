/* The loop benchmarks: the group cycle over large unchanged groups, and the
 * detection latency with the monitor thread running. */
#ifndef TSLY_BENCH_LOOP_H
#define TSLY_BENCH_LOOP_H

int CycleBench(void);
int LatencyBench(const char *self);
/* The resident process of the latency benchmark; name: the shared memory. */
int LatencyWriter(const char *name);

#endif
