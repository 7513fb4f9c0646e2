// a face
MorphMesh
{
	morphRef ("head.asc")
	morphAni ("blink" 1 0.25 -1 0 "" "blink.asc" 0 1 SPD:25)
	morphAni ("jaw" 2 0 2 0.5 "DS" "jaw.asc" 0 0)
	morphAni ("smile" 1 0.1 0.5 0.1 "R" "smile.asc" 0 0)
	// morphAni ("off" 1 0.1 0.5 0.1 "" "jaw.asc" 0 0)
}
