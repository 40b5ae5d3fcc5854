// The object of the shared precompiled header's target: it holds nothing of its own.
