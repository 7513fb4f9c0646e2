// Particle effects made with the console's particle tool ("CREATE PARTICLEFX").
