// Forced into every target object of the stub: every symbol the stub declares, also those
// defined in another object, is hidden, so GCC reaches globals relative to the program
// counter (through the GOT base) and never loads a GOT slot, which is not yet fixed up
// while the stub runs.
#pragma GCC visibility push(hidden)
