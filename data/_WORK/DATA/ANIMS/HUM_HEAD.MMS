// The demo human's head: the rest shape and the mouth shapes of speech,
// played in random order. Written by modelgen_humanbody.
MorphMesh ("HUM_HEAD")
{
	morphRef ("HUM_HEAD.ASC")
	morphAni ("VISEME" 1 0.05 -1 0.05 "D" "HUM_HEAD_VISEME.ASC" 1 4 SPD:12)
}
