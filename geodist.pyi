# Type stubs of the geodist extension module (Python 2.7).  The parameters
# may be given by keyword under exactly these names; none has a default.
import math as math
from typing import Any, Dict, SupportsFloat

__test__: Dict[Any, Any]

# The great-circle distance in miles (sphere of radius 3956) between two
# points in degrees.  Longitude comes before latitude for each point.
def great_circle(lon1: SupportsFloat, lat1: SupportsFloat,
                 lon2: SupportsFloat, lat2: SupportsFloat) -> float: ...
