// Movers: state machine, behaviours, keyframe motion and archive.
