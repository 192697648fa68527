// A river, a clay lens and a pumping well in a 1000 m x 600 m aquifer.
// Physical surfaces become zones; physical curves and points named
// dirichlet* / neumann* become boundary nodes for aqx2d-mesh.
lc = 40;       // element size far from the well
lw = 5;        // element size at the well

Point(1) = {0, 0, 0, lc};
Point(2) = {1000, 0, 0, lc};
Point(3) = {1000, 600, 0, lc};
Point(4) = {0, 600, 0, lc};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};            // the river bank, x = 0

// The clay lens: a disk of radius 120 m centred at (450, 300).
Point(10) = {450, 300, 0, lc / 2};
Point(11) = {570, 300, 0, lc / 2};
Point(12) = {450, 420, 0, lc / 2};
Point(13) = {330, 300, 0, lc / 2};
Point(14) = {450, 180, 0, lc / 2};
Circle(11) = {11, 10, 12};
Circle(12) = {12, 10, 13};
Circle(13) = {13, 10, 14};
Circle(14) = {14, 10, 11};

Curve Loop(1) = {1, 2, 3, 4};
Curve Loop(2) = {11, 12, 13, 14};
Plane Surface(1) = {1, 2};   // sand around the lens
Plane Surface(2) = {2};      // the lens itself

// The well, embedded in the sand so that it becomes a mesh node.
Point(20) = {750, 300, 0, lw};
Point{20} In Surface{1};

Physical Surface("sand") = {1};
Physical Surface("clay") = {2};
Physical Curve("dirichlet_river") = {4};
Physical Point("neumann_well") = {20};
