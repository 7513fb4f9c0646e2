// The topics of the quest log.

CONST STRING TOPIC_BRAMS_RING = "Bram's ring";
