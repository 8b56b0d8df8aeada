// Keeps the simulator library non-empty while its folders fill.
