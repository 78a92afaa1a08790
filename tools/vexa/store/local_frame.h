#pragma once
// A task's local metric frame: metres east and north of a centre, equirectangular at the
// centre's latitude (on a sphere of the mean earth radius), so that a field keeps its
// shape and its areas. Over a field of a few kilometres the scale is off by less than a
// part in ten thousand. The report draws its maps in it and the store works out the
// swaths and coverage in it.

#include <cmath>

namespace vexa {

struct LocalFrame {
    static constexpr double kPi = 3.14159265358979323846;
    static constexpr double kEarthRadius = 6371008.8;  // metres, mean radius

    double lon0 = 0, lat0 = 0;  // the centre, degrees
    double metresPerDegLon = 0, metresPerDegLat = 0;

    // The frame around the centre of an extent in degrees.
    static LocalFrame Around(double lonMin, double lonMax, double latMin, double latMax) {
        LocalFrame f;
        f.lon0 = (lonMin + lonMax) / 2;
        f.lat0 = (latMin + latMax) / 2;
        f.metresPerDegLat = kEarthRadius * kPi / 180.0;
        f.metresPerDegLon = f.metresPerDegLat * std::cos(f.lat0 * kPi / 180.0);
        return f;
    }
    double East(double lon) const { return (lon - lon0) * metresPerDegLon; }
    double North(double lat) const { return (lat - lat0) * metresPerDegLat; }
    double Lon(double east) const { return lon0 + east / metresPerDegLon; }
    double Lat(double north) const { return lat0 + north / metresPerDegLat; }
};

}  // namespace vexa
