morphMesh
{
  morphRef ("head.asc")
  morphAni ("blink" 1 0.1 0.2 0.1 "D" "blink.asc" 0 1)
}
