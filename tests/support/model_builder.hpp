// The one builder of model input files for the tests: run parameters, mesh,
// boundary series, zones, heads and thickness from plain values, written as
// the system reads them, and the whole model directory from them.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/model_dir.hpp"

namespace aqx2d::testing {

// The run parameters of unit 5, with the defaults of a short transient run.
struct Params {
  int IPRT1 = 0;
  double TETAF = 1.0;
  int LUMP = 1;
  int IRAD = 0;
  int ITMXCG = 200;
  double TOLCG = 1.0e-14;
  double DELTAT = 1.0;
  double DTMAX = 1.0;
  double TMAX = 2.0;
  double DTMAGA = 0.0;
  double DTMAGM = 1.0;
  int IPRT = 0;
  std::vector<double> OUTPUT_TIMES = {};
  std::vector<int> OUTPUT_NODES = {};
};

// A number as free-format input: the shortest text that reads back as the same double.
inline std::string num(double v) {
  char buf[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

inline std::string params_text(const Params& p) {
  std::ostringstream s;
  s << p.IPRT1 << "\n"
    << num(p.TETAF) << " " << p.LUMP << " " << p.IRAD << "\n"
    << p.ITMXCG << " " << num(p.TOLCG) << "\n"
    << num(p.DELTAT) << " " << num(p.DTMAX) << " " << num(p.TMAX) << "\n"
    << num(p.DTMAGA) << " " << num(p.DTMAGM) << "\n"
    << p.IPRT << " " << p.OUTPUT_TIMES.size();
  for (double t : p.OUTPUT_TIMES) s << " " << num(t);
  s << "\n" << p.OUTPUT_NODES.size() << "\n";
  if (!p.OUTPUT_NODES.empty()) {
    for (int n : p.OUTPUT_NODES) s << n << " ";
    s << "\n";
  }
  return s.str();
}

// A mesh as unit 8 holds it: coordinates per node, three nodes and a zone per triangle.
struct Mesh {
  int N1 = 10;
  int NZONE = 1;
  std::vector<double> x, y;
  std::vector<std::array<int, 4>> triangles;

  int N() const { return int(x.size()); }
  int NT() const { return int(triangles.size()); }
  int node(double xi, double yi) {
    x.push_back(xi);
    y.push_back(yi);
    return N();
  }
};

inline std::string mesh_text(const Mesh& m) {
  std::ostringstream s;
  s << m.NZONE << " " << m.N1 << "\n" << m.N() << " " << m.NT() << "\n";
  for (const auto& t : m.triangles) s << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << "\n";
  for (int i = 0; i < m.N(); ++i) s << num(m.x[i]) << " " << num(m.y[i]) << "\n";
  return s.str();
}

// A boundary node file: the count, the nodes, then the series given as
// (time, values) records written one record to a pair of lines.
struct Series {
  std::vector<int> nodes;
  std::vector<std::pair<double, std::vector<double>>> records;
  std::string tail;  // text after the last record (an end marker, lines never read)
};

inline std::string series_text(const Series& s) {
  std::ostringstream o;
  o << s.nodes.size() << "\n";
  if (!s.nodes.empty()) {
    for (int n : s.nodes) o << n << " ";
    o << "\n";
  }
  for (const auto& [t, values] : s.records) {
    o << num(t) << "\n";
    for (double v : values) o << num(v) << " ";
    o << "\n";
  }
  o << s.tail;
  return o.str();
}

// Zone rows of unit 11: Kx, Ky, Ss per zone.
inline std::string zones_text(const std::vector<std::array<double, 3>>& zones) {
  std::ostringstream o;
  for (const auto& z : zones) o << num(z[0]) << " " << num(z[1]) << " " << num(z[2]) << "\n";
  return o.str();
}

inline std::string uniform_text(double v) { return "0 0\n" + num(v) + "\n"; }

inline std::string per_item_text(const std::vector<double>& values, int echo = 0) {
  std::ostringstream o;
  o << "1 " << echo << "\n";
  for (double v : values) o << num(v) << "\n";
  return o.str();
}

// All seven input files of a model.
struct ModelFiles {
  Params params;
  Mesh mesh;
  Series dirichlet;
  Series neumann;
  std::vector<std::array<double, 3>> zones{{1.0, 1.0, 0.0}};
  std::string heads = uniform_text(0.0);
  std::string thickness = uniform_text(1.0);
};

// The texts of the seven input files under the names of the standard file
// list; a test that needs a file laid out by hand replaces its text.
inline std::map<std::string, std::string> model_texts(const ModelFiles& f) {
  return {{"params.dat", params_text(f.params)},   {"mesh.dat", mesh_text(f.mesh)},
          {"dirichlet.dat", series_text(f.dirichlet)}, {"neumann.dat", series_text(f.neumann)},
          {"zones.dat", zones_text(f.zones)},        {"heads.dat", f.heads},
          {"thickness.dat", f.thickness}};
}

// Writes the file list and the input files into the model directory.
inline void write_model(const ModelDir& d, const std::map<std::string, std::string>& texts,
                        const std::string& file_list = standard_file_list()) {
  d.write("aqx2d.fnames", file_list);
  for (const auto& [name, text] : texts) d.write(name, text);
}

inline void write_model(const ModelDir& d, const ModelFiles& f) { write_model(d, model_texts(f)); }

}  // namespace aqx2d::testing
