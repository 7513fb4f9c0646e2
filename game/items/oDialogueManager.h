// The dialogue (information) manager of a game session, reached through
// oCGame::GetDialogueManager. Here so far: its finished flag, which tells a
// queued dialogue session that the dialogue has ended.
#pragma once

class oCDialogueManager {
public:
    oCDialogueManager() = default;

    // True once the running dialogue has ended (and while none runs).
    bool HasFinished() const;
    void SetFinished(bool on);

private:
    bool finished = true;
};
