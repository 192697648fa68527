"""The simulator's units: their numbers, what each file is, the names a
written model gives them and their order in the file list "aqx2d.fnames".

Every module names a unit by the constants here, never by its number.
"""

# Input files.
RUN_PARAMETERS = 5
MESH = 8
DIRICHLET_NODES = 9
NEUMANN_NODES = 10
ZONES = 11
INITIAL_HEADS = 12
THICKNESS = 13
# Output files.
LISTING = 6
GRID_COPY = 15
BALANCE_LOG = 21
FLUX_LOG = 36
NODAL_HEADS = 40
NODAL_VELOCITIES = 41
ELEMENT_HEADS = 42
ELEMENT_VELOCITIES = 51
SPARE = 52
STEP_LOG = 4
# The optional extension input: its keyword file (in the run directory, never
# in the file list), the files it names, and the log it asks for.
EXTENSION = 2
HEAD_DEPENDENT = 14
RECHARGE = 16
BOTTOMS = 18
EXTENSION_BUDGET_LOG = 37
EXTENSION_UNITS = (EXTENSION, HEAD_DEPENDENT, RECHARGE, BOTTOMS)

INPUT_UNITS = (RUN_PARAMETERS, MESH, DIRICHLET_NODES, NEUMANN_NODES, ZONES, INITIAL_HEADS, THICKNESS)
OUTPUT_UNITS = (LISTING, GRID_COPY, BALANCE_LOG, FLUX_LOG, NODAL_HEADS, NODAL_VELOCITIES, ELEMENT_HEADS,
                ELEMENT_VELOCITIES, SPARE, STEP_LOG)

# Units in the order of the names in the file list; the step log comes last,
# named only when the flag is 0.
LISTED_UNITS = (RUN_PARAMETERS, MESH, DIRICHLET_NODES, NEUMANN_NODES, ZONES, INITIAL_HEADS, THICKNESS,
                LISTING, GRID_COPY, BALANCE_LOG, FLUX_LOG, NODAL_HEADS, NODAL_VELOCITIES, ELEMENT_HEADS,
                ELEMENT_VELOCITIES, SPARE)
FILE_LIST_ORDER = LISTED_UNITS + (STEP_LOG,)

# What each unit's file is, for messages.
UNIT_ROLES = {
    RUN_PARAMETERS: "run parameters",
    MESH: "mesh",
    DIRICHLET_NODES: "Dirichlet nodes",
    NEUMANN_NODES: "Neumann nodes",
    ZONES: "zones",
    INITIAL_HEADS: "initial heads",
    THICKNESS: "thickness",
    LISTING: "listing",
    GRID_COPY: "grid copy",
    BALANCE_LOG: "balance log",
    FLUX_LOG: "flux log",
    NODAL_HEADS: "nodal heads",
    NODAL_VELOCITIES: "nodal velocities",
    ELEMENT_HEADS: "element heads",
    ELEMENT_VELOCITIES: "element velocities",
    SPARE: "spare file",
    STEP_LOG: "step log",
    EXTENSION: "extension input",
    HEAD_DEPENDENT: "head-dependent boundaries",
    RECHARGE: "recharge",
    BOTTOMS: "bottom elevations",
    EXTENSION_BUDGET_LOG: "extension budget log",
}

# Names a written model gives a file whose own name cannot be kept; a new
# model from a mesh and a worker's scratch directory use them all.
DEFAULT_NAMES = {
    RUN_PARAMETERS: "run.par", MESH: "mesh.grd", DIRICHLET_NODES: "dirichlet.bc", NEUMANN_NODES: "neumann.bc",
    ZONES: "zones.mat", INITIAL_HEADS: "heads.ini", THICKNESS: "thickness.dat", LISTING: "listing.out",
    GRID_COPY: "grid.out", BALANCE_LOG: "balance.log", FLUX_LOG: "flux.log", NODAL_HEADS: "heads.out",
    NODAL_VELOCITIES: "nodal_vel.out", ELEMENT_HEADS: "elem_heads.out", ELEMENT_VELOCITIES: "elem_vel.out",
    SPARE: "spare.out", STEP_LOG: "steps.log",
    EXTENSION: "aqx2d.ext", HEAD_DEPENDENT: "boundaries.hd", RECHARGE: "recharge.dat", BOTTOMS: "bottom.dat",
    EXTENSION_BUDGET_LOG: "budget.log",
}
