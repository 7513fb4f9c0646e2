// Routine entries: from a start hour to a stop hour the character (SELF)
// is in a state at a waypoint.

FUNC VOID TA_Stand(VAR INT start_h, VAR INT stop_h, VAR STRING waypoint) {
    TA(self, start_h, stop_h, ZS_STAND, waypoint);
};

FUNC VOID TA_Guard(VAR INT start_h, VAR INT stop_h, VAR STRING waypoint) {
    TA(self, start_h, stop_h, ZS_GUARD, waypoint);
};

FUNC VOID TA_Sleep(VAR INT start_h, VAR INT stop_h, VAR STRING waypoint) {
    TA(self, start_h, stop_h, ZS_SLEEP, waypoint);
};
