// A valley aquifer of 2000 m x 1000 m: the hillside to the west holds the
// head, a river runs along the east edge and exchanges water through its bed,
// a line of springs (a drain) crosses the middle, rain recharges the whole
// surface. aqx2d-mesh takes the curves by name: --river river=...,
// --drain springs=..., and the Dirichlet nodes of dirichlet_hillside.
lc = 50;

Point(1) = {0, 0, 0, lc};
Point(2) = {2000, 0, 0, lc};
Point(3) = {2000, 1000, 0, lc / 2};
Point(4) = {0, 1000, 0, lc};
Line(1) = {1, 2};
Line(2) = {2, 3};            // the river, x = 2000
Line(3) = {3, 4};
Line(4) = {4, 1};            // the hillside, x = 0

// The spring line: from (900, 250) to (1100, 750), embedded in the surface.
Point(10) = {900, 250, 0, lc / 2};
Point(11) = {1100, 750, 0, lc / 2};
Line(10) = {10, 11};

Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Curve{10} In Surface{1};

Physical Surface("valley") = {1};
Physical Curve("dirichlet_hillside") = {4};
Physical Curve("river") = {2};
Physical Curve("springs") = {10};
