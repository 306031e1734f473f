import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MapPageController } from './map-page-controller';
import { MapPage } from './MapPage';
import './map-overlay.css';

// The page runs, hidden, for the life of its window: the controller listens from the start.
const controller = new MapPageController();
const startedAt = new Date();
void controller.start();

const root = document.getElementById('root');
if (!root) throw new Error('map-overlay.html: missing #root');
createRoot(root).render(
  <StrictMode>
    <MapPage controller={controller} startedAt={startedAt} />
  </StrictMode>,
);
